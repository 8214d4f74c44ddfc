/*
 * Reads a rules document of regions, lines, masks and a minimum area, all given in coordinates
 * from 0 to 1. It checks every part and reports the first fault together with its place, writes
 * rules back as JSON, and converts them to pixels for a given picture size. parse_rules parses the
 * JSON, then lets a Checker walk the top level and each list through parse_list and a parser for
 * each kind. Regions and lines share one set of names, so no name can repeat across the two. The
 * output is written only on success.
 */
#include "rules.h"

#include "json_document.h"

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

namespace tracksift {
namespace {

using nlohmann::json;

// Pairs a name used in the document with its enum value; the tables below are searched by name
// when parsing and by value when writing.
template <typename Value>
struct Named {
  const char *name;
  Value value;
};

constexpr Named<Anchor> kAnchors[] = {{"center", Anchor::Center},
                                      {"top", Anchor::Top},
                                      {"bottom", Anchor::Bottom},
                                      {"left", Anchor::Left},
                                      {"right", Anchor::Right}};

constexpr Named<Crossing> kCrossings[] = {{"right-to-left", Crossing::RightToLeft},
                                          {"left-to-right", Crossing::LeftToRight},
                                          {"both", Crossing::Both}};

// Checks a document's parts, recording the first fault met.
class Checker : public DocumentErrors {
 public:
  using DocumentErrors::DocumentErrors;

  // Keys are compared against `allowed` one by one, and the first key that is not listed fails the
  // whole object, with the key quoted in the message.
  bool only_keys(const json &object, const std::string &place,
                 std::initializer_list<const char *> allowed) {
    if (!object.is_object()) return fail(place, "expected an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = false;
      for (const char *key : allowed) known = known || it.key() == key;
      if (!known) return fail(place, "unknown key " + quoted_text(it.key()));
    }
    return true;
  }

  // get<double> accepts integers as well, so [1, 0] is a valid point; each coordinate must lie in
  // [0, 1] inclusive, so [1.01, 0] is refused.
  bool point(const json &value, const std::string &place, NormPoint *out) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
      return fail(place, "expected a point [x, y] of two numbers");
    out->x = value[0].get<double>();
    out->y = value[1].get<double>();
    if (!(out->x >= 0 && out->x <= 1 && out->y >= 0 && out->y <= 1))
      return fail(place, "coordinates must lie between 0 and 1");
    return true;
  }

  // `seen` is shared by regions and lines, so a region "door" and a line "door" clash at whichever
  // is read second.
  bool name(const json &object, const std::string &place, std::set<std::string> *seen,
            std::string *out) {
    auto it = object.find("name");
    if (it == object.end()) return fail(place, "missing \"name\"");
    if (!it->is_string() || it->get<std::string>().empty())
      return fail(place + ".name", "expected a non-empty string");
    *out = it->get<std::string>();
    if (!seen->insert(*out).second)
      return fail(place + ".name", "duplicate name " + quoted_text(*out));
    return true;
  }

  // The key is optional: when it is absent, *out keeps the value the caller set beforehand.
  bool anchor(const json &object, const std::string &place, Anchor *out) {
    return named(object, "anchor", kAnchors, place,
                 "expected one of \"center\", \"top\", \"bottom\", \"left\", \"right\"", out);
  }

  bool crossing(const json &object, const std::string &place, Crossing *out) {
    return named(object, "direction", kCrossings, place,
                 "expected one of \"left-to-right\", \"right-to-left\", \"both\"", out);
  }

 private:
  // An optional key whose string value is one of a table's names.
  template <typename Table, typename Value>
  bool named(const json &object, const char *key, const Table &table, const std::string &place,
             const char *fault, Value *out) {
    // A string is matched exactly against the table's names; a value that is not a string, or an
    // unknown name, fails at "<place>.<key>".
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (it->is_string()) {
      for (const auto &entry : table)
        if (*it == entry.name) return (*out = entry.value, true);
    }
    return fail(place + "." + key, fault);
  }
};

// Rounds to the nearest pixel, with halves away from zero: x = 0.5 at width 641 gives 320.5, which
// becomes 321.
int32_t scale(double v, int32_t size) { return static_cast<int32_t>(std::lround(v * size)); }

// True when both ends round to the same pixel, i.e. the line has no length at this size.
bool pixel_ends_meet(const LineRule &line, int32_t width, int32_t height) {
  return scale(line.from.x, width) == scale(line.to.x, width) &&
         scale(line.from.y, height) == scale(line.to.y, height);
}

std::string shorter_than_a_pixel(int32_t width, int32_t height) {
  return "the line is shorter than one pixel at " + std::to_string(width) + "x" +
         std::to_string(height);
}

// A polygon's edges in pixels, x0, y0, x1, y1 each.
std::vector<int32_t> edges(const std::vector<NormPoint> &points, int32_t width, int32_t height) {
  // The modulo closes the polygon, so n points give n edges and 4n integers; a triangle gives 12.
  std::vector<int32_t> segments;
  for (size_t i = 0; i < points.size(); ++i) {
    const NormPoint &a = points[i];
    const NormPoint &b = points[(i + 1) % points.size()];
    segments.insert(segments.end(),
                    {scale(a.x, width), scale(a.y, height), scale(b.x, width), scale(b.y, height)});
  }
  return segments;
}

// Shoelace formula, taken as an absolute value so either winding counts: the unit square gives
// twice = 2 and an area of 1, and points that all lie on one line give 0.
double polygon_area(const std::vector<NormPoint> &points) {
  double twice = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const NormPoint &a = points[i];
    const NormPoint &b = points[(i + 1) % points.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2;
}

// The "points" of a region or mask: at least three, enclosing some area.
// `what` names the rule in messages ("a region").
bool parse_polygon(Checker &check, const json &value, const std::string &where, const char *what,
                   std::vector<NormPoint> *out) {
  auto points = value.find("points");
  if (points == value.end()) return check.fail(where, "missing \"points\"");
  if (!points->is_array()) return check.fail(where + ".points", "expected an array of points");
  // The first point that fails stops the loop and is named by its index, as in "regions[0]
  // \"door\".points[2]".
  for (size_t i = 0; i < points->size(); ++i) {
    NormPoint p;
    if (!check.point((*points)[i], where + ".points[" + std::to_string(i) + "]", &p)) return false;
    out->push_back(p);
  }
  // The count is checked only after every point has been read and checked.
  if (out->size() < 3)
    return check.fail(
        where + ".points",
        std::string(what) + " needs at least three points, found " + std::to_string(out->size()));
  if (polygon_area(*out) <= 0) return check.fail(where + ".points", "the polygon encloses no area");
  return true;
}

bool parse_region(Checker &check, const json &value, const std::string &place,
                  std::set<std::string> *names, RegionRule *region) {
  // Keys are checked before the name, so an unknown key is reported even when the name is missing
  // too.
  if (!check.only_keys(value, place, {"name", "points", "anchor", "inertia"})) return false;
  if (!check.name(value, place, names, &region->name)) return false;
  const std::string where = place + " " + quoted_text(region->name);
  if (!parse_polygon(check, value, where, "a region", &region->points)) return false;
  auto inertia = value.find("inertia");
  if (inertia != value.end()) {
    // A JSON float such as 2.0 is not an integer and is refused; the range is checked on the
    // 64-bit value before it is narrowed to 32 bits.
    if (!inertia->is_number_integer() || inertia->get<int64_t>() < 1 ||
        inertia->get<int64_t>() > kMaxInertia)
      return check.fail(where + ".inertia", "expected a whole number of frames from 1 to " +
                                                std::to_string(kMaxInertia));
    region->inertia = inertia->get<int32_t>();
  }
  // Set before the optional key is read, so a region without "anchor" uses the bottom anchor.
  region->anchor = Anchor::Bottom;
  return check.anchor(value, where, &region->anchor);
}

// Masks have no name, so the name set goes unused and the place is shown without a quoted name.
bool parse_mask(Checker &check, const json &value, const std::string &place,
                std::set<std::string> *, MaskRule *mask) {
  return check.only_keys(value, place, {"points"}) &&
         parse_polygon(check, value, place, "a mask", &mask->points);
}

bool parse_line(Checker &check, const json &value, const std::string &place,
                std::set<std::string> *names, LineRule *line) {
  if (!check.only_keys(value, place, {"name", "from", "to", "direction", "anchor"})) return false;
  if (!check.name(value, place, names, &line->name)) return false;
  const std::string where = place + " " + quoted_text(line->name);
  for (const char *end : {"from", "to"}) {
    auto it = value.find(end);
    if (it == value.end()) return check.fail(where, std::string("missing \"") + end + "\"");
    // end[0] tells "from" from "to".
    if (!check.point(*it, where + "." + end, end[0] == 'f' ? &line->from : &line->to)) return false;
  }
  // Exact equality in normalised coordinates; ends that differ but are very close are caught by
  // the pixel check below.
  if (line->from.x == line->to.x && line->from.y == line->to.y)
    return check.fail(where, "the line has zero length (\"from\" equals \"to\")");
  // No processing size is larger than this, so a line that has no length
  // here has none when the stream opens either.
  if (pixel_ends_meet(*line, kLargestProcessingWidth, kLargestProcessingHeight))
    return check.fail(where,
                      shorter_than_a_pixel(kLargestProcessingWidth, kLargestProcessingHeight));
  // Lines default to the center anchor; set before the optional key is read.
  line->anchor = Anchor::Center;
  return check.crossing(value, where, &line->direction) &&
         check.anchor(value, where, &line->anchor);
}

// A missing key stands for an empty list. Each rule starts default-constructed, and the first item
// that fails stops the list.
template <typename Rule, typename Parse>
bool parse_list(Checker &check, const json &doc, const char *key, std::set<std::string> *names,
                std::vector<Rule> *out, Parse parse) {
  auto it = doc.find(key);
  if (it == doc.end()) return true;
  if (!it->is_array()) return check.fail(key, "expected an array");
  for (size_t i = 0; i < it->size(); ++i) {
    Rule rule;
    if (!parse(check, (*it)[i], std::string(key) + "[" + std::to_string(i) + "]", names, &rule))
      return false;
    out->push_back(std::move(rule));
  }
  return true;
}

}  // namespace

bool parse_rules(const std::string &text, const std::string &source_name, Rules *rules,
                 std::string *error, TextMask mask) {
  // checked_load turns any exception thrown while checking into a "cannot be loaded" failure.
  return checked_load(source_name, error, [&] {
    json doc;
    // parse_json_text writes *error itself when it fails.
    if (!parse_json_text(text, source_name, &doc, error, mask)) return false;
    Checker check(source_name);
    Rules parsed;
    parsed.source = source_name;
    std::set<std::string> names;
    // The `ok` chain skips every later part once one has failed, so the first fault is reported in
    // this order: keys, min_area, regions, lines, masks.
    bool ok = check.only_keys(doc, "top level", {"min_area", "regions", "lines", "masks"});
    if (ok && doc.contains("min_area")) {
      const json &area = doc["min_area"];
      // The range is 0 inclusive up to 1 exclusive, so 0.5 is accepted and 1 is refused.
      if (!area.is_number() || !(area.get<double>() >= 0 && area.get<double>() < 1))
        ok = check.fail("min_area", "expected a number from 0 up to (not including) 1");
      else
        parsed.min_area = area.get<double>();
    }
    ok = ok && parse_list(check, doc, "regions", &names, &parsed.regions, parse_region);
    ok = ok && parse_list(check, doc, "lines", &names, &parsed.lines, parse_line);
    ok = ok && parse_list(check, doc, "masks", &names, &parsed.masks, parse_mask);
    if (!ok) {
      *error = check.error();
      return false;
    }
    *rules = std::move(parsed);
    return true;
  });
}

bool load_rules(const std::string &path, Rules *rules, std::string *error, TextMask mask) {
  std::string text;
  // The file's path serves as the source name in every message.
  return read_text_file(path, &text, error) && parse_rules(text, path, rules, error, mask);
}

// Every region's anchor and inertia and every line's direction and anchor are written out, even
// when they hold defaults. "regions" and "lines" always appear, possibly empty, and "masks"
// appears only when there is at least one. The output uses 2-space indentation and ends with a
// newline.
std::string rules_to_json(const Rules &rules) {
  json doc;
  doc["min_area"] = rules.min_area;
  doc["regions"] = json::array();
  for (const RegionRule &r : rules.regions) {
    json points = json::array();
    for (const NormPoint &p : r.points) points.push_back({p.x, p.y});
    doc["regions"].push_back({{"name", r.name},
                              {"points", points},
                              {"anchor", anchor_name(r.anchor)},
                              {"inertia", r.inertia}});
  }
  doc["lines"] = json::array();
  for (const LineRule &l : rules.lines)
    doc["lines"].push_back({{"name", l.name},
                            {"from", {l.from.x, l.from.y}},
                            {"to", {l.to.x, l.to.y}},
                            {"direction", crossing_name(l.direction)},
                            {"anchor", anchor_name(l.anchor)}});
  if (!rules.masks.empty()) {
    doc["masks"] = json::array();
    for (const MaskRule &m : rules.masks) {
      json points = json::array();
      for (const NormPoint &p : m.points) points.push_back({p.x, p.y});
      doc["masks"].push_back({{"points", points}});
    }
  }
  return doc.dump(2) + "\n";
}

bool to_pixels(const Rules &rules, int32_t width, int32_t height, PixelRules *out,
               std::string *error) {
  PixelRules px;
  px.width = width;
  px.height = height;
  // min_area is a share of the picture: 0.001 at 640x480 gives 307.2, which rounds to 307 pixels;
  // a share of 0 still gives 1.
  px.min_area =
      std::max<int32_t>(1, static_cast<int32_t>(std::lround(rules.min_area * width * height)));
  for (const RegionRule &r : rules.regions) {
    PixelRegion region{r.name, static_cast<int32_t>(r.anchor), edges(r.points, width, height),
                       r.inertia};
    px.regions.push_back(std::move(region));
  }
  for (const MaskRule &m : rules.masks) px.masks.push_back(edges(m.points, width, height));
  for (size_t i = 0; i < rules.lines.size(); ++i) {
    const LineRule &l = rules.lines[i];
    PixelLine line{l.name,
                   static_cast<int32_t>(l.anchor),
                   static_cast<int32_t>(l.direction),
                   scale(l.from.x, width),
                   scale(l.from.y, height),
                   scale(l.to.x, width),
                   scale(l.to.y, height)};
    // Rounding at this size can merge ends that were apart in the document. The message names the
    // line by index and quoted name, prefixed by the source when one is known, and *out is left
    // untouched.
    if (line.x0 == line.x1 && line.y0 == line.y1) {
      *error = (rules.source.empty() ? "" : rules.source + ": ") + "lines[" + std::to_string(i) +
               "] " + quoted_text(l.name) + ": " + shorter_than_a_pixel(width, height);
      return false;
    }
    px.lines.push_back(line);
  }
  *out = std::move(px);
  return true;
}

const char *anchor_name(Anchor anchor) {
  for (const auto &a : kAnchors)
    if (a.value == anchor) return a.name;
  // A value that is in no table falls back to "center"; crossing_name below falls back to "both"
  // in the same way.
  return "center";
}

const char *crossing_name(Crossing crossing) {
  for (const auto &c : kCrossings)
    if (c.value == crossing) return c.name;
  return "both";
}

}  // namespace tracksift
