// Rules of a watch: named regions and directed lines in normalised 0..1
// picture coordinates, read from a JSON file, and their conversion to the
// pixel coordinates of a processing size.
#ifndef TRACKSIFT_RULES_H
#define TRACKSIFT_RULES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tracksift {

// The point of an object's box that a rule tests (zonetest's anchor kinds).
enum class Anchor : int32_t { Center = 0, Top = 1, Bottom = 2, Left = 3, Right = 4 };

// Which crossings of a line count, with left and right taken as seen walking
// along the line from its "from" point to its "to" point, picture upright.
// The values are zonetest's direction codes.
enum class Crossing : int32_t { RightToLeft = 0, LeftToRight = 1, Both = 2 };

struct NormPoint {
  double x = 0;
  double y = 0;
};

// Analysed frames in a row that an object's anchor must be inside a region
// before it has entered, and outside before it has left.
constexpr int32_t kDefaultInertia = 3;
constexpr int32_t kMaxInertia = 100;

struct RegionRule {
  std::string name;
  std::vector<NormPoint> points;
  Anchor anchor = Anchor::Bottom;
  int32_t inertia = kDefaultInertia;  // "inertia": 1 .. kMaxInertia analysed frames
};

// A polygon where motion is ignored: nothing there becomes an object.
struct MaskRule {
  std::vector<NormPoint> points;
};

struct LineRule {
  std::string name;
  NormPoint from;
  NormPoint to;
  Crossing direction = Crossing::Both;
  Anchor anchor = Anchor::Center;
};

constexpr double kDefaultMinArea = 0.002;

// The box every processing size is fitted into (a 4:3 source fills it).
constexpr int32_t kLargestProcessingWidth = 320, kLargestProcessingHeight = 240;

struct Rules {
  std::string source;  // the file the rules came from, for messages; empty when made in code
  std::vector<RegionRule> regions;
  std::vector<LineRule> lines;
  std::vector<MaskRule> masks;
  double min_area = kDefaultMinArea;  // fraction of the picture area
};

// Parses rules from JSON text. `source_name` names the text in messages.
// On failure (including numbers out of a double's range and a line shorter
// than one pixel at the largest processing size) returns false, leaves *rules
// untouched and sets *error to "<source>: <place>: <fault>", with names and
// keys from the text quoted; a syntax error's quote of the text passes
// through `mask` when one is given (see parse_json_text).
bool parse_rules(const std::string &text, const std::string &source_name, Rules *rules,
                 std::string *error, std::string (*mask)(const std::string &) = nullptr);
bool load_rules(const std::string &path, Rules *rules, std::string *error,
                std::string (*mask)(const std::string &) = nullptr);
std::string rules_to_json(const Rules &rules);

struct PixelRegion {
  std::string name;
  int32_t anchor = 0;
  std::vector<int32_t> segments;      // x0, y0, x1, y1 per polygon edge
  int32_t inertia = kDefaultInertia;  // analysed frames in a row that change membership
};

struct PixelLine {
  std::string name;
  int32_t anchor = 0;
  int32_t direction = 2;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PixelRules {
  int32_t width = 0;
  int32_t height = 0;
  int32_t min_area = 1;  // pixels
  std::vector<PixelRegion> regions;
  std::vector<PixelLine> lines;
  std::vector<std::vector<int32_t>> masks;  // per mask, x0, y0, x1, y1 per polygon edge
};

// Converts to the pixels of a width x height picture. Fails when a line
// becomes shorter than one pixel at that size, with *error naming the rules'
// source, the line and the size.
bool to_pixels(const Rules &rules, int32_t width, int32_t height, PixelRules *out,
               std::string *error);

const char *anchor_name(Anchor anchor);
const char *crossing_name(Crossing crossing);

}  // namespace tracksift

#endif
