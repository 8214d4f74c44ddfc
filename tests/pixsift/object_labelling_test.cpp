// One-pass object labelling: label images, object records, merges, table
// growth, and agreement with a flood-fill labelling on random masks.
#include "pixsift.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct TableDeleter {
  // Lets unique_ptr free a table from FindObjects through FreeInfoStructs.
  void operator()(LabeledObjInfoStruct *table) const { FreeInfoStructs(table); }
};

// A mask given as text rows ('#' set, '.' clear) and the result of labelling it.
struct Labelled {
  // Each row string gives one mask row; cols comes from the first row, and labels gets a zeroed
  // one-element border on every side, so neighbour reads at the edges find 0.
  explicit Labelled(const std::vector<std::string> &picture)
      : rows(static_cast<int>(picture.size())),
        cols(rows > 0 ? static_cast<int>(picture[0].size()) : 0),
        mask(static_cast<std::size_t>(rows) * cols),
        labels(static_cast<std::size_t>(rows + 2) * (cols + 2), 0) {
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) mask[y * cols + x] = picture[y][x] == '#';
  }
  Labelled(int rowCount, int colCount, std::vector<unsigned char> bytes)
      : rows(rowCount),
        cols(colCount),
        mask(std::move(bytes)),
        labels(static_cast<std::size_t>(rows + 2) * (cols + 2), 0) {}

  int run() {
    LabeledObjInfoStruct *out = nullptr;
    // Returns the number of labels created, absorbed ones included, and hands back a table that
    // the table member then owns.
    count = FindObjects(rows, cols, mask.data(), labels.data(), &out);
    table.reset(out);
    return count;
  }
  // Shifts past the border: pixel (y, x) is at row y + 1 and column x + 1 of a stride of cols + 2.
  int label(int y, int x) const { return labels[(y + 1) * (cols + 2) + (x + 1)]; }
  // Labels start at 1, records at index 0.
  const LabeledObjInfoStruct &object(int label) const { return table.get()[label - 1]; }

  int rows, cols;
  std::vector<unsigned char> mask;
  std::vector<int> labels;
  // -1 until run is called.
  int count = -1;
  std::unique_ptr<LabeledObjInfoStruct, TableDeleter> table;
};

// Fields in order xBegin, xEnd, yBegin, yEnd, area, label; ends are one past the last pixel, as in
// {x, x + 1, y, y + 1, 1, k} for one pixel.
void expectRecord(const LabeledObjInfoStruct &r, LabeledObjInfoStruct expected) {
  EXPECT_EQ(r.xBegin, expected.xBegin);
  EXPECT_EQ(r.xEnd, expected.xEnd);
  EXPECT_EQ(r.yBegin, expected.yBegin);
  EXPECT_EQ(r.yEnd, expected.yEnd);
  EXPECT_EQ(r.area, expected.area);
  EXPECT_EQ(r.label, expected.label);
}

TEST(FindObjects, EmptyMaskWritesNothingAndStillReturnsATable) {
  Labelled l({"....", "....", "...."});
  EXPECT_EQ(l.run(), 0);
  EXPECT_NE(l.table, nullptr);
  for (int v : l.labels) EXPECT_EQ(v, 0);
}

// Small shapes: expected label per pixel ('.' = 0) and records.
struct ShapeCase {
  const char *name;
  std::vector<std::string> mask;
  std::vector<std::string> labels;  // digits
  std::vector<LabeledObjInfoStruct> records;
};

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, LabelsAndRecords) {
  const ShapeCase &c = GetParam();
  Labelled l(c.mask);
  EXPECT_EQ(l.run(), static_cast<int>(c.records.size()));
  for (int y = 0; y < l.rows; ++y) {
    for (int x = 0; x < l.cols; ++x) {
      const char e = c.labels[y][x];
      EXPECT_EQ(l.label(y, x), e == '.' ? 0 : e - '0') << "(" << y << ", " << x << ")";
    }
  }
  for (std::size_t k = 0; k < c.records.size(); ++k) {
    SCOPED_TRACE(k);
    expectRecord(l.object(static_cast<int>(k) + 1), c.records[k]);
  }
  // Border elements stay 0.
  for (int x = 0; x < l.cols + 2; ++x) {
    EXPECT_EQ(l.labels[x], 0);
    EXPECT_EQ(l.labels[(l.rows + 1) * (l.cols + 2) + x], 0);
  }
  for (int y = 0; y < l.rows + 2; ++y) {
    EXPECT_EQ(l.labels[y * (l.cols + 2)], 0);
    EXPECT_EQ(l.labels[y * (l.cols + 2) + l.cols + 1], 0);
  }
}

// In v_shape, pixel (1, 1) takes label 1 from up-left and meets 2 at up-right; 1 has area 2 after
// counting that pixel, so 2 is absorbed and keeps its one-pixel box with area 0. In
// left_object_absorbed_with_current_pixel, the second row starts label 2, which meets the
// three-pixel object 1 at its second pixel, so 2 is absorbed with both its pixels and keeps the
// box {0, 2, 1, 2}.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    ::testing::Values(ShapeCase{"corner_touch_joins_through_up_left",
                                {"#.", ".#"},
                                {"1.", ".1"},
                                {{0, 2, 0, 2, 2, 1}}},
                      ShapeCase{"v_shape_merges_through_up_right",
                                {"#.#", ".#."},
                                {"1.1", ".1."},
                                {{0, 3, 0, 2, 3, 1}, {2, 3, 0, 1, 0, 2}}},
                      ShapeCase{"left_object_absorbed_with_current_pixel",
                                {"..###", "###.."},
                                {"..111", "111.."},
                                {{0, 5, 0, 2, 6, 1}, {0, 2, 1, 2, 0, 2}}},
                      ShapeCase{"up_right_extends_box_to_the_left",
                                {"..#", ".#.", "#.."},
                                {"..1", ".1.", "1.."},
                                {{0, 3, 0, 3, 3, 1}}},
                      ShapeCase{"last_and_first_columns_do_not_wrap",
                                {"..#", "#..", "..#"},
                                {"..1", "2..", "..3"},
                                {{2, 3, 0, 1, 1, 1}, {0, 1, 1, 2, 1, 2}, {2, 3, 2, 3, 1, 3}}},
                      ShapeCase{"last_column_reads_right_border_as_up_right",
                                {"..#", "..#"},
                                {"..1", "..1"},
                                {{2, 3, 0, 2, 2, 1}}},
                      ShapeCase{"separate_objects",
                                {"##..#", "##..#", "....."},
                                {"11..2", "11..2", "....."},
                                {{0, 2, 0, 2, 4, 1}, {4, 5, 0, 2, 2, 2}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FindObjects, ManyIsolatedPixelsGrowTheTable) {
  const int cols = 2 * 1025;
  std::vector<unsigned char> mask(cols, 0);
  for (int x = 0; x < cols; x += 2) mask[x] = 1;
  Labelled l(1, cols, mask);
  // 1025 one-pixel objects separated by clear columns, each a new label in order of x, so the
  // returned table must hold 1025 records.
  ASSERT_EQ(l.run(), 1025);
  for (int k = 1; k <= 1025; ++k) {
    const int x = 2 * (k - 1);
    ASSERT_EQ(l.label(0, x), k);
    expectRecord(l.object(k), {x, x + 1, 0, 1, 1, k});
  }
}

// --- mergeObjects -----------------------------------------------------------------

struct MergeCase {
  const char *name;
  std::vector<std::string> mask;
  int first, second;
  int survivor;
};

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, LargerObjectOrFirstOnTieSurvives) {
  const MergeCase &c = GetParam();
  Labelled l(c.mask);
  ASSERT_EQ(l.run(), 2);
  // Copies taken before the merge, since it rewrites the records in place.
  const LabeledObjInfoStruct a = l.object(1), b = l.object(2);
  mergeObjects(l.labels.data(), l.cols, l.table.get(), c.first, c.second);
  const int absorbed = c.survivor == 1 ? 2 : 1;
  for (int y = 0; y < l.rows; ++y)
    for (int x = 0; x < l.cols; ++x)
      EXPECT_EQ(l.label(y, x), l.mask[y * l.cols + x] ? c.survivor : 0);
  const LabeledObjInfoStruct &s = l.object(c.survivor);
  EXPECT_EQ(s.area, a.area + b.area);
  EXPECT_EQ(s.xBegin, std::min(a.xBegin, b.xBegin));
  EXPECT_EQ(s.xEnd, std::max(a.xEnd, b.xEnd));
  EXPECT_EQ(s.yBegin, std::min(a.yBegin, b.yBegin));
  EXPECT_EQ(s.yEnd, std::max(a.yEnd, b.yEnd));
  // The absorbed record stays in the table with area 0 and its own label.
  EXPECT_EQ(l.object(absorbed).area, 0);
  EXPECT_EQ(l.object(absorbed).label, absorbed);
}

// larger_first_survives passes the one-pixel object 2 first and the four-pixel object 1 second, so
// the survivor is the second argument.
INSTANTIATE_TEST_SUITE_P(
    Merges, MergeTest,
    ::testing::Values(MergeCase{"equal_areas_keep_first", {"#..#"}, 1, 2, 1},
                      MergeCase{"equal_areas_keep_first_reversed", {"#..#"}, 2, 1, 2},
                      MergeCase{"larger_second_survives", {"#..##"}, 1, 2, 2},
                      MergeCase{"larger_first_survives", {"##..#", "##..."}, 2, 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MergeObjects, ObjectMergedWithItselfIsUnchanged) {
  Labelled l({"##.", "..."});
  ASSERT_EQ(l.run(), 1);
  // A label merged with itself must keep its area, box and pixels.
  mergeObjects(l.labels.data(), l.cols, l.table.get(), 1, 1);
  expectRecord(l.object(1), {0, 2, 0, 1, 2, 1});
  EXPECT_EQ(l.label(0, 0), 1);
}

// --- agreement with a flood fill ----------------------------------------------------

// Labels 8-connected components by flood fill; component ids from 0.
std::vector<int> floodFill(const std::vector<unsigned char> &mask, int rows, int cols) {
  // -1 marks clear pixels and pixels not yet reached.
  std::vector<int> component(mask.size(), -1);
  int next = 0;
  // Components are numbered in raster order of their first pixel, which need not match the labels;
  // the test maps one to the other.
  for (int start = 0; start < rows * cols; ++start) {
    if (!mask[start] || component[start] >= 0) continue;
    std::vector<int> stack{start};
    component[start] = next;
    // Depth-first with an explicit stack; each pixel is pushed once, when first given a component,
    // and its 3 x 3 neighbourhood (itself included, already set) is scanned.
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int y = p / cols + dy, x = p % cols + dx;
          if (y < 0 || y >= rows || x < 0 || x >= cols) continue;
          const int q = y * cols + x;
          if (mask[q] && component[q] < 0) {
            component[q] = next;
            stack.push_back(q);
          }
        }
      }
    }
    ++next;
  }
  return component;
}

// Any non-zero byte is an object pixel, also one that ends a long clear run
// on either side of an 8-byte boundary or sits in the last column.
TEST(FindObjects, ObjectPixelsAfterLongClearRuns) {
  const int cols = 27;
  std::vector<unsigned char> mask(2 * cols, 0);
  mask[7] = 255;         // last byte of the first 8
  mask[16] = 1;          // first byte after two clear words
  mask[cols - 1] = 128;  // last column
  // (1, 25) has (0, 26) as up-right neighbour, so it joins label 3 and stretches its box one
  // column left.
  mask[cols + 25] = 2;   // below-left of the last column: joins it through UR
  Labelled l(2, cols, mask);
  ASSERT_EQ(l.run(), 3);
  EXPECT_EQ(l.label(0, 7), 1);
  EXPECT_EQ(l.label(0, 16), 2);
  EXPECT_EQ(l.label(0, 26), 3);
  EXPECT_EQ(l.label(1, 25), 3);
  expectRecord(l.object(3), {25, 27, 0, 2, 2, 3});
  for (int x = 0; x < cols; ++x) {
    if (x != 7 && x != 16 && x != 26) {
      EXPECT_EQ(l.label(0, x), 0) << x;
    }
    if (x != 25) {
      EXPECT_EQ(l.label(1, x), 0) << x;
    }
  }
}

TEST(FindObjects, AgreesWithFloodFillOnRandomMasks) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    // Sizes grow from 10 x 12 to 67 x 88 and density from 0.2 to 0.77 over the 20 rounds.
    const int rows = 10 + round * 3, cols = 12 + round * 4;
    const double density = 0.2 + 0.03 * round;
    std::bernoulli_distribution set(density);
    std::vector<unsigned char> mask(static_cast<std::size_t>(rows) * cols);
    for (auto &m : mask) m = set(random) ? 1 : 0;
    Labelled l(rows, cols, mask);
    const int count = l.run();
    const std::vector<int> component = floodFill(mask, rows, cols);

    std::map<int, int> labelOf;  // component -> label
    std::map<int, LabeledObjInfoStruct> box;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        const int c = component[y * cols + x];
        if (c < 0) {
          ASSERT_EQ(l.label(y, x), 0);
          continue;
        }
        const int label = l.label(y, x);
        ASSERT_GE(label, 1);
        ASSERT_LE(label, count);
        // emplace keeps the first label seen for a component, so a later pixel with another label
        // means the component was split.
        auto [it, inserted] = labelOf.emplace(c, label);
        ASSERT_EQ(it->second, label) << "component split at (" << y << ", " << x << ")";
        // The scan is in raster order, so the first pixel of a component fixes yBegin and each
        // later one can set yEnd to y + 1 directly; area starts at 0 and counts every pixel, the
        // first included.
        auto &b = box.emplace(c, LabeledObjInfoStruct{x, x + 1, y, y + 1, 0, label}).first->second;
        b.xBegin = std::min(b.xBegin, x);
        b.xEnd = std::max(b.xEnd, x + 1);
        b.yEnd = y + 1;
        ++b.area;
      }
    }
    std::set<int> used;
    for (const auto &[c, label] : labelOf) {
      // Two components with one label would mean a wrong merge.
      ASSERT_TRUE(used.insert(label).second) << "two components share label " << label;
      expectRecord(l.object(label), box[c]);
    }
    // Labels left without a component were absorbed in merges and must report area 0.
    for (int k = 1; k <= count; ++k) {
      if (!used.count(k)) {
        EXPECT_EQ(l.object(k).area, 0) << k;
      }
    }
  }
}

// --- the rule, pixel by pixel ------------------------------------------------------

// The labelling rule written out plainly, one table update per pixel, with its
// own merge: what FindObjects gives bit for bit, absorbed records included.
struct PlainLabelling {
  std::vector<int> labels;
  std::vector<LabeledObjInfoStruct> table;
};

// Works on the same bordered label layout as FindObjects, so label images can be compared whole,
// border included.
PlainLabelling labelPlainly(const std::vector<unsigned char> &mask, int rows, int cols) {
  const int stride = cols + 2;
  PlainLabelling out{std::vector<int>(static_cast<std::size_t>(rows + 2) * stride, 0), {}};
  std::vector<int> &labels = out.labels;
  std::vector<LabeledObjInfoStruct> &table = out.table;
  auto merge = [&](int first, int second) {
    // The second survives only when strictly larger; on a tie the first is kept.
    const bool secondLarger = table[first - 1].area < table[second - 1].area;
    const int keep = secondLarger ? second : first, gone = secondLarger ? first : second;
    LabeledObjInfoStruct &k = table[keep - 1], &g = table[gone - 1];
    // Every pixel of gone lies in its box, so scanning the box finds them all; other labels inside
    // it are left alone.
    for (int y = g.yBegin; y < g.yEnd; ++y) {
      for (int x = g.xBegin; x < g.xEnd; ++x) {
        int &element = labels[(y + 1) * stride + x + 1];
        if (element == gone) element = keep;
      }
    }
    k.xBegin = std::min(k.xBegin, g.xBegin);
    k.yBegin = std::min(k.yBegin, g.yBegin);
    k.xEnd = std::max(k.xEnd, g.xEnd);
    k.yEnd = std::max(k.yEnd, g.yEnd);
    k.area += g.area;
    // The absorbed record stays, with its old box and label and area 0; labels are never reused.
    g.area = 0;
  };
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (mask[y * cols + x] == 0) continue;
      int &here = labels[(y + 1) * stride + x + 1];
      const int *up = &here - stride;
      // Neighbours already labelled: left on this row and the three above; the border gives 0 at
      // the edges and on the first row.
      const int left = (&here)[-1], upLeft = up[-1], upMiddle = up[0], upRight = up[1];
      // Tried in order left, up, up-left, up-right. Up-left and up both touch left, so with left
      // set only up-right can carry another label; with up set all three above are one object;
      // with up-left but not left or up, up-right is two columns away and may differ.
      if (left != 0) {
        here = left;
        // Left already set yEnd for this row, so only xEnd and the area change. The record is
        // updated before the merge so this pixel is inside the box and counted in the area that
        // moves.
        table[left - 1].xEnd = std::max(table[left - 1].xEnd, x + 1);
        ++table[left - 1].area;
        if (upRight != 0 && upRight != left) merge(left, upRight);
      } else if (upMiddle != 0) {
        here = upMiddle;
        // x lies inside up's column range, so the box only grows down.
        ++table[upMiddle - 1].area;
        table[upMiddle - 1].yEnd = y + 1;
      } else if (upLeft != 0) {
        here = upLeft;
        table[upLeft - 1].yEnd = y + 1;
        // This pixel is one column right of up-left, so xEnd may grow.
        table[upLeft - 1].xEnd = std::max(table[upLeft - 1].xEnd, x + 1);
        ++table[upLeft - 1].area;
        if (upRight != 0 && upRight != upLeft) merge(upLeft, upRight);
      } else if (upRight != 0) {
        here = upRight;
        table[upRight - 1].yEnd = y + 1;
        // Up-right is one column to the right, so the box may grow left, as in
        // up_right_extends_box_to_the_left.
        table[upRight - 1].xBegin = std::min(table[upRight - 1].xBegin, x);
        ++table[upRight - 1].area;
      } else {
        // Labels count up from 1 in order of creation and records are appended, so record k - 1
        // holds label k.
        const int label = static_cast<int>(table.size()) + 1;
        table.push_back({x, x + 1, y, y + 1, 1, label});
        here = label;
      }
    }
  }
  return out;
}

void expectPlainResult(int rows, int cols, const std::vector<unsigned char> &mask) {
  const PlainLabelling plain = labelPlainly(mask, rows, cols);
  Labelled l(rows, cols, mask);
  // Same number of labels created, absorbed ones included, and the label image identical
  // everywhere.
  ASSERT_EQ(l.run(), static_cast<int>(plain.table.size()));
  ASSERT_EQ(l.labels, plain.labels);
  for (std::size_t k = 0; k < plain.table.size(); ++k) {
    SCOPED_TRACE(k);
    expectRecord(l.object(static_cast<int>(k) + 1), plain.table[k]);
  }
}

// Random masks of every density, any non-zero byte value, widths on both
// sides of sixteen-column boundaries and narrower than sixteen.
TEST(FindObjects, MatchesThePlainRuleOnRandomMasks) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> value(1, 255);
  for (int cols : {1, 2, 15, 16, 17, 31, 32, 33, 47, 70}) {
    for (double density : {0.1, 0.45, 0.6, 0.85}) {
      SCOPED_TRACE(std::to_string(cols) + " columns, density " + std::to_string(density));
      // rows from 5 to 44.
      const int rows = 5 + static_cast<int>(random() % 40);
      std::bernoulli_distribution set(density);
      std::vector<unsigned char> mask(static_cast<std::size_t>(rows) * cols);
      // Set pixels take values 1 to 255, not just 1.
      for (auto &m : mask) m = set(random) ? static_cast<unsigned char>(value(random)) : 0;
      expectPlainResult(rows, cols, mask);
    }
  }
}

// Shapes in which one object is joined by every pixel of a row, or is
// absorbed while the row's pixels are joining it.
TEST(FindObjects, MatchesThePlainRuleOnPatterns) {
  struct Pattern {
    const char *name;
    bool (*set)(int y, int x);
  };
  const Pattern patterns[] = {
      {"checkerboard", [](int y, int x) { return (x + y) % 2 == 0; }},
      {"rising_diagonals", [](int y, int x) { return (x + y) % 5 == 0; }},
      {"falling_diagonals", [](int y, int x) { return (x - y + 100) % 7 == 0; }},
      {"comb_joined_below", [](int y, int x) { return x % 3 == 0 || y == 20; }},
      // A run meets a taller post above-right: the run and its newest pixel
      // are absorbed, and the row goes on under the post.
      {"runs_absorbed_by_posts",
       [](int y, int x) { return (y % 8 == 7 && x % 9 < 8) || (x % 9 == 6 && y % 8 < 7); }},
      {"staircase_of_runs", [](int y, int x) { return (x / 4 + y) % 3 != 0; }},
      {"every_other_pixel_and_row", [](int y, int x) { return y % 2 == 0 && x % 2 == 0; }},
  };
  for (const Pattern &pattern : patterns) {
    // 16 columns, and 37, which is no multiple of 16.
    for (int cols : {16, 37}) {
      SCOPED_TRACE(std::string(pattern.name) + ", " + std::to_string(cols) + " columns");
      const int rows = 24;
      std::vector<unsigned char> mask(static_cast<std::size_t>(rows) * cols);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) mask[y * cols + x] = pattern.set(y, x);
      expectPlainResult(rows, cols, mask);
    }
  }
}

}  // namespace
