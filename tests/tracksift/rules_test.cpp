/*
 * Tests for the rules reader. parse_rules turns JSON text into a Rules value, or fails with one
 * message that starts with the source name and the place of the fault. rules_to_json writes a
 * Rules value back out, so a round trip can be checked by comparing texts. to_pixels scales the
 * 0-to-1 coordinates and the minimum area to a processing size, and load_rules reads from a file.
 * A table of bad inputs drives a parameterised test. Further tests check defaults, pixel
 * conversion at several sizes, and that messages hold only printable ASCII, with an optional mask
 * applied to the parser's quote.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "rules.h"

using namespace tracksift;

namespace {

// One table row: an input that must be refused, and the text its error must begin with. Only the
// beginning is compared, so a row may stop before the JSON library's own wording.
struct BadRules {
  const char *text;
  const char *message;
};

// Every fault is named with the source, the place and what is wrong.
const BadRules kBadRules[] = {
    {"{\"regions\": [}", "r.json: line 1, column 14: invalid JSON: syntax error"},
    {"{\n  \"lines\": [\n    {\"name\": \"a\",, }\n  ]\n}",
     "r.json: line 3, column 18: invalid JSON:"},
    {"", "r.json: line 1, column 1: invalid JSON:"},
    {"[]", "r.json: top level: expected an object"},
    {"{\"zones\": []}", "r.json: top level: unknown key \"zones\""},
    {"{\"min_area\": \"big\"}",
     "r.json: min_area: expected a number from 0 up to (not including) 1"},
    {"{\"min_area\": 1.5}", "r.json: min_area: expected a number"},
    {"{\"regions\": {}}", "r.json: regions: expected an array"},
    {"{\"regions\": [{\"name\": \"door\", \"points\": [[0,0],[1,1]]}]}",
     "r.json: regions[0] \"door\".points: a region needs at least three points, found 2"},
    {"{\"regions\": [{\"name\": \"door\", \"points\": []}]}",
     "r.json: regions[0] \"door\".points: a region needs at least three points, found 0"},
    {"{\"regions\": [{\"name\": \"flat\", \"points\": [[0,0],[0.5,0.5],[1,1]]}]}",
     "r.json: regions[0] \"flat\".points: the polygon encloses no area"},
    {"{\"regions\": [{\"name\": \"door\", \"points\": [[0,0],[1,0],[1,2]]}]}",
     "r.json: regions[0] \"door\".points[2]: coordinates must lie between 0 and 1"},
    {"{\"regions\": [{\"name\": \"door\", \"points\": [[0,0],[1,0],[1]]}]}",
     "r.json: regions[0] \"door\".points[2]: expected a point [x, y] of two numbers"},
    {"{\"regions\": [{\"points\": [[0,0],[1,0],[1,1]]}]}", "r.json: regions[0]: missing \"name\""},
    {"{\"regions\": [{\"name\": \"\", \"points\": [[0,0],[1,0],[1,1]]}]}",
     "r.json: regions[0].name: expected a non-empty string"},
    {"{\"regions\": [{\"name\": \"d\", \"points\": [[0,0],[1,0],[1,1]], \"colour\": 1}]}",
     "r.json: regions[0]: unknown key \"colour\""},
    {"{\"regions\": [{\"name\": \"d\", \"points\": [[0,0],[1,0],[1,1]], \"anchor\": \"feet\"}]}",
     "r.json: regions[0] \"d\".anchor: expected one of \"center\", \"top\", \"bottom\", \"left\", "
     "\"right\""},
    {"{\"regions\": [{\"name\": \"d\"}]}", "r.json: regions[0] \"d\": missing \"points\""},
    {"{\"lines\": [{\"name\": \"g\", \"from\": [0.5,0.5], \"to\": [0.5,0.5]}]}",
     "r.json: lines[0] \"g\": the line has zero length (\"from\" equals \"to\")"},
    {"{\"lines\": [{\"name\": \"g\", \"from\": [0.5,0.5]}]}",
     "r.json: lines[0] \"g\": missing \"to\""},
    {"{\"lines\": [{\"name\": \"g\", \"from\": [0,0], \"to\": [1,1], \"direction\": \"up\"}]}",
     "r.json: lines[0] \"g\".direction: expected one of \"left-to-right\", \"right-to-left\", "
     "\"both\""},
    {"{\"lines\": [{\"name\": \"g\", \"from\": [0,0], \"to\": [1,1], \"speed\": 2}]}",
     "r.json: lines[0]: unknown key \"speed\""},
    // A key given twice would quietly lose the first value.
    {"{\"min_area\": 0.1, \"min_area\": 0.2}", "r.json: top level: duplicate key \"min_area\""},
    {"{\"regions\": [{\"name\": \"d\", \"points\": [[0,0],[1,0],[1,1]], \"points\": []}]}",
     "r.json: regions[0]: duplicate key \"points\""},
    {"{\"lines\": [{\"name\": \"g\", \"from\": [0,0], \"to\": [1,1]}, {\"name\": \"h\", \"name\": "
     "1}]}",
     "r.json: lines[1]: duplicate key \"name\""},
    {"[1e400]", "r.json: line 1, column 2: invalid JSON: number overflow parsing '1e400'"},
    {"{\"min_area\": 1e400}",
     "r.json: line 1, column 14: invalid JSON: number overflow parsing '1e400'"},
    {"{\"lines\": [{\"name\": \"g\",\n \"from\": [0, -1e999], \"to\": [1,1]}]}",
     "r.json: line 2, column 14: invalid JSON: number overflow parsing '-1e999'"},
    {"{\"lines\": [{\"name\": \"tiny\", \"from\": [0.5,0.5], \"to\": [0.501,0.5]}]}",
     "r.json: lines[0] \"tiny\": the line is shorter than one pixel at 320x240"},
    // Names and keys are quoted: a newline or an escape sequence cannot split
    // the message or reach the terminal.
    {"{\"zo\\nnes\\u001b[2J\": []}", "r.json: top level: unknown key \"zo\\nnes\\u001b[2J\""},
    {"{\"lines\": [{\"name\": \"a\\\"b\\r\", \"from\": [0,0], \"to\": [0,0]}]}",
     "r.json: lines[0] \"a\\\"b\\r\": the line has zero length"},
    {"{\"regions\": [{\"name\": \"x\", \"points\": [[0,0],[1,0],[1,1]]}],"
     " \"lines\": [{\"name\": \"x\", \"from\": [0,0], \"to\": [1,1]}]}",
     "r.json: lines[0].name: duplicate name \"x\""},
    {"{\"regions\": [{\"name\": \"d\", \"points\": [[0,0],[1,0],[1,1]], \"inertia\": 0}]}",
     "r.json: regions[0] \"d\".inertia: expected a whole number of frames from 1 to 100"},
    {"{\"regions\": [{\"name\": \"d\", \"points\": [[0,0],[1,0],[1,1]], \"inertia\": 2.5}]}",
     "r.json: regions[0] \"d\".inertia: expected a whole number of frames from 1 to 100"},
    {"{\"regions\": [{\"name\": \"d\", \"points\": [[0,0],[1,0],[1,1]], \"inertia\": 101}]}",
     "r.json: regions[0] \"d\".inertia: expected a whole number of frames from 1 to 100"},
    {"{\"regions\": [{\"name\": \"d\", \"points\": [[0,0],[1,0],[1,1]], \"inertia\": \"3\"}]}",
     "r.json: regions[0] \"d\".inertia: expected a whole number of frames from 1 to 100"},
    {"{\"masks\": {}}", "r.json: masks: expected an array"},
    {"{\"masks\": [{\"points\": [[0,0],[1,1]]}]}",
     "r.json: masks[0].points: a mask needs at least three points, found 2"},
    {"{\"masks\": [{\"points\": [[0,0],[0.5,0.5],[1,1]]}]}",
     "r.json: masks[0].points: the polygon encloses no area"},
    {"{\"masks\": [{\"points\": [[0,0],[1,0],[1,1.5]]}]}",
     "r.json: masks[0].points[2]: coordinates must lie between 0 and 1"},
    {"{\"masks\": [{\"name\": \"tree\", \"points\": [[0,0],[1,0],[1,1]]}]}",
     "r.json: masks[0]: unknown key \"name\""},
    {"{\"masks\": [{}]}", "r.json: masks[0]: missing \"points\""},
};

// Test names: the expected message, letters and digits only.
void PrintTo(const BadRules &c, std::ostream *os) {
  std::string name;
  // Every message begins with the eight characters "r.json: ", so they are skipped; gtest prints
  // each parameter through this function, which keeps only the letters and digits of the rest.
  for (const char *p = c.message + 8; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  *os << name;
}

class BadRulesTest : public ::testing::TestWithParam<BadRules> {};

TEST_P(BadRulesTest, IsRefusedWithPlaceAndFault) {
  Rules rules;
  // A value that differs from the default, so the check below shows whether a failed parse wrote
  // anything into rules.
  rules.min_area = 0.5;  // must stay untouched on failure
  std::string error;
  // The source name given here is the one every expected message starts with.
  EXPECT_FALSE(parse_rules(GetParam().text, "r.json", &rules, &error));
  // rfind with start position 0 can match only at position 0, so this is a starts-with test; any
  // other result (npos) means the message differs.
  EXPECT_EQ(error.rfind(GetParam().message, 0), 0u) << "got: " << error;
  EXPECT_EQ(rules.min_area, 0.5);
}

// Makes one test case from each row of kBadRules, in table order.
INSTANTIATE_TEST_SUITE_P(Table, BadRulesTest, ::testing::ValuesIn(kBadRules));

}  // namespace

// Only the "door" region and the "kerb" line leave out optional keys, so they show the defaults: a
// region's anchor falls back to Bottom, while a line falls back to Center and Both.
TEST(Rules, ParsesRegionsLinesAndDefaults) {
  const char *text = R"({
    "regions": [{"name": "door", "points": [[0.1,0.2],[0.5,0.2],[0.5,0.9]]}],
    "lines": [{"name": "gate", "from": [0.5,1], "to": [0.5,0], "direction": "left-to-right",
               "anchor": "bottom"},
              {"name": "kerb", "from": [0,0.5], "to": [1,0.5]}]
  })";
  Rules rules;
  std::string error;
  ASSERT_TRUE(parse_rules(text, "r.json", &rules, &error)) << error;
  EXPECT_DOUBLE_EQ(rules.min_area, kDefaultMinArea);
  ASSERT_EQ(rules.regions.size(), 1u);
  EXPECT_EQ(rules.regions[0].name, "door");
  EXPECT_EQ(rules.regions[0].anchor, Anchor::Bottom);
  ASSERT_EQ(rules.regions[0].points.size(), 3u);
  EXPECT_DOUBLE_EQ(rules.regions[0].points[2].y, 0.9);
  ASSERT_EQ(rules.lines.size(), 2u);
  EXPECT_EQ(rules.lines[0].direction, Crossing::LeftToRight);
  EXPECT_EQ(rules.lines[0].anchor, Anchor::Bottom);
  EXPECT_EQ(rules.lines[1].direction, Crossing::Both);
  EXPECT_EQ(rules.lines[1].anchor, Anchor::Center);
}

TEST(Rules, MasksAndInertiaParseAndReachThePixels) {
  const char *text = R"({
    "regions": [{"name": "door", "points": [[0.1,0.2],[0.5,0.2],[0.5,0.9]], "inertia": 5},
                {"name": "hall", "points": [[0,0],[1,0],[1,1]]}],
    "masks": [{"points": [[0.5,0],[1,0],[1,0.5],[0.5,0.5]]}]
  })";
  Rules rules;
  std::string error;
  ASSERT_TRUE(parse_rules(text, "r.json", &rules, &error)) << error;
  EXPECT_EQ(rules.regions[0].inertia, 5);
  EXPECT_EQ(rules.regions[1].inertia, kDefaultInertia);
  ASSERT_EQ(rules.masks.size(), 1u);
  EXPECT_DOUBLE_EQ(rules.masks[0].points[2].y, 0.5);
  Rules again;
  // Both values are compared as written JSON, so every field rules_to_json emits must survive
  // parsing unchanged.
  ASSERT_TRUE(parse_rules(rules_to_json(rules), "again", &again, &error)) << error;
  EXPECT_EQ(rules_to_json(again), rules_to_json(rules));
  PixelRules pixels;
  ASSERT_TRUE(to_pixels(rules, 320, 240, &pixels, &error)) << error;
  EXPECT_EQ(pixels.regions[0].inertia, 5);
  ASSERT_EQ(pixels.masks.size(), 1u);
  // The mask's corners (0.5,0), (1,0), (1,0.5), (0.5,0.5) scale at 320x240 to (160,0), (320,0),
  // (320,120), (160,120). They are stored as four closed edges of x0, y0, x1, y1, which makes 16
  // numbers.
  EXPECT_EQ(pixels.masks[0], (std::vector<int32_t>{160, 0, 320, 0, 320, 0, 320, 120, 320, 120, 160,
                                                   120, 160, 120, 160, 0}));
}

TEST(Rules, ExampleFileLoadsAndSurvivesARoundTrip) {
  Rules rules;
  std::string error;
  // TRACKSIFT_EXAMPLES_DIR has to be a string literal defined at compile time, because it is
  // joined to "/rules.json" by literal concatenation.
  ASSERT_TRUE(load_rules(TRACKSIFT_EXAMPLES_DIR "/rules.json", &rules, &error)) << error;
  EXPECT_EQ(rules.regions.size(), 2u);
  EXPECT_EQ(rules.lines.size(), 2u);
  Rules again;
  ASSERT_TRUE(parse_rules(rules_to_json(rules), "again", &again, &error)) << error;
  EXPECT_EQ(rules_to_json(again), rules_to_json(rules));
}

TEST(Rules, MissingFileIsNamed) {
  Rules rules;
  std::string error;
  EXPECT_FALSE(load_rules("/nonexistent/rules.json", &rules, &error));
  // When the file cannot be read, the message is the path followed by a fixed phrase, with no line
  // or column.
  EXPECT_EQ(error, "/nonexistent/rules.json: cannot be read");
}

TEST(Rules, PixelsFollowTheProcessingSize) {
  Rules rules;
  std::string error;
  ASSERT_TRUE(parse_rules(R"({"min_area": 0.01,
      "regions": [{"name": "r", "points": [[0,0],[0.5,0],[0.5,0.5]], "anchor": "center"}],
      "lines": [{"name": "l", "from": [0.25,1], "to": [0.25,0], "direction": "right-to-left"}]})",
                          "r.json", &rules, &error));
  PixelRules px;
  ASSERT_TRUE(to_pixels(rules, 320, 240, &px, &error)) << error;
  // min_area is a share of the picture: 0.01 × 320 × 240 = 768 pixels, and at 160x120 it is 0.01 ×
  // 19200 = 192.
  EXPECT_EQ(px.min_area, 768);
  ASSERT_EQ(px.regions[0].segments.size(), 12u);
  // The triangle (0,0), (0.5,0), (0.5,0.5) becomes (0,0), (160,0), (160,120). Its three edges, the
  // last one closing back to the start, give 12 numbers.
  EXPECT_EQ(px.regions[0].segments,
            (std::vector<int32_t>{0, 0, 160, 0, 160, 0, 160, 120, 160, 120, 0, 0}));
  // In pixel form the anchor and the direction are plain integers; "center" and "right-to-left"
  // both come out as 0 here.
  EXPECT_EQ(px.regions[0].anchor, 0);
  // x = 0.25 × 320 = 80, and y runs from 1 × 240 = 240 down to 0. At 160 wide the same line starts
  // at x = 40.
  EXPECT_EQ(px.lines[0].x0, 80);
  EXPECT_EQ(px.lines[0].y0, 240);
  EXPECT_EQ(px.lines[0].y1, 0);
  EXPECT_EQ(px.lines[0].direction, 0);

  // The same px is filled again; the values from the 320x240 call must not carry over.
  ASSERT_TRUE(to_pixels(rules, 160, 120, &px, &error));
  EXPECT_EQ(px.lines[0].x0, 40);
  EXPECT_EQ(px.min_area, 192);
}

TEST(Rules, LineShorterThanAPixelIsRefusedAtThatSize) {
  Rules rules;
  std::string error;
  // 0.8 pixels long at 320 pixels wide, so it rounds to one pixel there and to none at 160.
  ASSERT_TRUE(parse_rules(R"({"lines": [{"name": "tiny", "from": [0.5,0.5], "to": [0.5025,0.5]}]})",
                          "r.json", &rules, &error))
      << error;
  PixelRules px;
  EXPECT_TRUE(to_pixels(rules, 320, 240, &px, &error)) << error;
  // 0.0025 × 160 = 0.4 pixels rounds to zero, so this size is refused. The message names this
  // size, not the one that passed before.
  EXPECT_FALSE(to_pixels(rules, 160, 120, &px, &error));
  EXPECT_EQ(error, "r.json: lines[0] \"tiny\": the line is shorter than one pixel at 160x120");
  // At 4000 wide the line is 10 pixels long.
  EXPECT_TRUE(to_pixels(rules, 4000, 3000, &px, &error));
}

TEST(Rules, MessagesCarryNoControlCharacters) {
  Rules rules;
  std::string error;
  // The name holds a non-ASCII letter, a newline and control characters. The fault is found only
  // after the name is read (no "points"), so the message has to quote the name.
  EXPECT_FALSE(parse_rules("{\"regions\": [{\"name\": \"\u00e9\\n\\u009b\\u001b]0;x\\u0007\"}]}",
                           "r.json", &rules, &error));
  EXPECT_EQ(error,
            "r.json: regions[0] \"\\u00e9\\n\\u009b\\u001b]0;x\\u0007\": missing \"points\"");
  // Every byte of the message must be printable ASCII, 0x20 to 0x7e, so the escaped name cannot
  // reach a terminal as raw control bytes.
  for (unsigned char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  // The parser's own fault quotes what it read: control characters are
  // written out by the parser, bytes that are not UTF-8 are shown escaped.
  EXPECT_FALSE(parse_rules("{\"a\nb\x1b[2J\": 1}", "r.json", &rules, &error));
  EXPECT_NE(error.find("last read: '\"a<U+000A>'"), std::string::npos) << error;
  for (unsigned char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  // 0x93 on its own is not valid UTF-8, so it is written out as \x93 rather than passed through.
  EXPECT_FALSE(parse_rules("{\"fro\x93\": 1}", "r.json", &rules, &error));
  EXPECT_NE(error.find("'\"fro\\x93'"), std::string::npos) << error;
  for (unsigned char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
}

// A host hides what its messages may not show (a URL's password) in the
// parser's quote too: the quote goes through its mask, before escaping.
TEST(Rules, TheParsersQuoteGoesThroughTheHostsMask) {
  // Replaces each byte with '*' and keeps the length, so the test can see that masking happened
  // and how many bytes it covered.
  const auto stars = [](const std::string &text) { return std::string(text.size(), '*'); };
  Rules rules;
  std::string error;
  EXPECT_FALSE(
      parse_rules("{\"regions\": [{\"name\": \"pw\x93x\"}]}", "r.json", &rules, &error, stars));
  EXPECT_EQ(error,
            "r.json: line 1, column 26: invalid JSON: syntax error while parsing value - invalid "
            "string: ill-formed UTF-8 byte; last read: '****'");
  // A fault that quotes no string is not touched.
  EXPECT_FALSE(parse_rules("{\"min_area\": 1e400}", "r.json", &rules, &error, stars));
  EXPECT_EQ(error, "r.json: line 1, column 14: invalid JSON: number overflow parsing '1e400'");
}
