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
  void operator()(LabeledObjInfoStruct *table) const { FreeInfoStructs(table); }
};

// A mask given as text rows ('#' set, '.' clear) and the result of labelling it.
struct Labelled {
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
    count = FindObjects(rows, cols, mask.data(), labels.data(), &out);
    table.reset(out);
    return count;
  }
  int label(int y, int x) const { return labels[(y + 1) * (cols + 2) + (x + 1)]; }
  const LabeledObjInfoStruct &object(int label) const { return table.get()[label - 1]; }

  int rows, cols;
  std::vector<unsigned char> mask;
  std::vector<int> labels;
  int count = -1;
  std::unique_ptr<LabeledObjInfoStruct, TableDeleter> table;
};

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
  EXPECT_EQ(l.object(absorbed).area, 0);
  EXPECT_EQ(l.object(absorbed).label, absorbed);
}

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
  mergeObjects(l.labels.data(), l.cols, l.table.get(), 1, 1);
  expectRecord(l.object(1), {0, 2, 0, 1, 2, 1});
  EXPECT_EQ(l.label(0, 0), 1);
}

// --- agreement with a flood fill ----------------------------------------------------

// Labels 8-connected components by flood fill; component ids from 0.
std::vector<int> floodFill(const std::vector<unsigned char> &mask, int rows, int cols) {
  std::vector<int> component(mask.size(), -1);
  int next = 0;
  for (int start = 0; start < rows * cols; ++start) {
    if (!mask[start] || component[start] >= 0) continue;
    std::vector<int> stack{start};
    component[start] = next;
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
        auto [it, inserted] = labelOf.emplace(c, label);
        ASSERT_EQ(it->second, label) << "component split at (" << y << ", " << x << ")";
        auto &b = box.emplace(c, LabeledObjInfoStruct{x, x + 1, y, y + 1, 0, label}).first->second;
        b.xBegin = std::min(b.xBegin, x);
        b.xEnd = std::max(b.xEnd, x + 1);
        b.yEnd = y + 1;
        ++b.area;
      }
    }
    std::set<int> used;
    for (const auto &[c, label] : labelOf) {
      ASSERT_TRUE(used.insert(label).second) << "two components share label " << label;
      expectRecord(l.object(label), box[c]);
    }
    for (int k = 1; k <= count; ++k) {
      if (!used.count(k)) {
        EXPECT_EQ(l.object(k).area, 0) << k;
      }
    }
  }
}

}  // namespace
