// BoxBinImage and HistogramRgb.
#include "pixsift.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// One mask layout and the box BoxBinImage should report for it: `set` lists the (row, column)
// bytes made nonzero, `stride` may exceed `cols` so each row ends in padding, and the box is
// half-open, so a lone byte at column 2 gives xBegin 2 and xEnd 3. A mask with no nonzero byte, or
// with zero rows or columns, is expected to give -1 in all four.
struct BoxCase {
  const char *name;
  int rows, cols, stride;
  std::vector<std::pair<int, int>> set;  // (row, column)
  int xBegin, xEnd, yBegin, yEnd;
};

class BoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxTest, HalfOpenBox) {
  const BoxCase &c = GetParam();
  // Padding bytes beyond cols are set: they are not part of the mask.
  std::vector<unsigned char> mask(static_cast<std::size_t>(c.stride) * (c.rows > 0 ? c.rows : 1),
                                  0);
  // Padding bytes are filled with 1 whenever stride exceeds cols. With stride 7 and cols 4,
  // offsets 4 to 6 of each row are filled, and they must not widen the box.
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (c.stride > c.cols && static_cast<int>(i % c.stride) >= c.cols) mask[i] = 1;
  // Marked bytes get 9 rather than 1, so the expected boxes rest on a byte being nonzero, not on
  // it equalling 1.
  for (auto [r, col] : c.set) mask[r * c.stride + col] = 9;
  // The sentinel 7 fails any case whose output is left unwritten, including the empty cases that
  // expect -1.
  int box[4] = {7, 7, 7, 7};
  // Arguments are rows, cols, stride and mask, then the outputs xBegin, xEnd, yBegin and yEnd.
  BoxBinImage(c.rows, c.cols, c.stride, mask.data(), &box[0], &box[1], &box[2], &box[3]);
  EXPECT_EQ(box[0], c.xBegin);
  EXPECT_EQ(box[1], c.xEnd);
  EXPECT_EQ(box[2], c.yBegin);
  EXPECT_EQ(box[3], c.yEnd);
}

// opposite_corners sets (0,3) and (2,0): columns 0 to 3 give x 0 to 4, and rows 0 to 2 give y 0 to
// 3. no_rows still allocates one row of mask, because stride times zero rows would leave no buffer
// to pass.
INSTANTIATE_TEST_SUITE_P(
    Masks, BoxTest,
    ::testing::Values(BoxCase{"single_byte", 3, 4, 4, {{1, 2}}, 2, 3, 1, 2},
                      BoxCase{"opposite_corners", 3, 4, 4, {{0, 3}, {2, 0}}, 0, 4, 0, 3},
                      BoxCase{"empty", 3, 4, 4, {}, -1, -1, -1, -1},
                      BoxCase{"padded_rows", 3, 4, 7, {{1, 1}, {2, 3}}, 1, 4, 1, 3},
                      BoxCase{"padding_only_is_empty", 2, 3, 5, {}, -1, -1, -1, -1},
                      BoxCase{"no_rows", 0, 4, 4, {}, -1, -1, -1, -1},
                      BoxCase{"no_columns", 3, 0, 4, {}, -1, -1, -1, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// A 4 x 3 frame; the box and mask choose which pixels count.
struct Frame {
  // A 4 x 3 interleaved RGB frame with 4096 bins. The expected bins follow (r/16)*256 + (g/16)*16
  // + b/16, so 17, 34, 51 maps to 1*256 + 2*16 + 3 = 291, and 254 in every channel maps to 4095.
  static constexpr int kWidth = 4, kHeight = 3;
  // The histogram starts at zero only here; HistogramRgb adds to it, as the second call in the
  // first test shows.
  Frame() : rgb(kWidth * kHeight * 3, 0), histogram(4096, 0.0f) {}
  void set(int x, int y, unsigned char r, unsigned char g, unsigned char b) {
    unsigned char *p = &rgb[(y * kWidth + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  std::vector<unsigned char> rgb;
  std::vector<float> histogram;
};

// The box is x 1 to 3 and y 1 to 3, half-open, covering (1,1), (2,1), (1,2) and (2,2). The two
// pixels skipped inside it each have a channel at 255, while 254 is still counted.
TEST(HistogramRgb, CountsMaskedUnsaturatedPixelsOfTheBox) {
  Frame f;
  f.set(1, 1, 17, 34, 51);                             // bin 291
  f.set(2, 1, 255, 255, 255);                          // skipped
  f.set(1, 2, 255, 0, 0);                              // skipped
  f.set(2, 2, 254, 254, 254);                          // bin 4095
  f.set(3, 2, 17, 34, 51);                             // outside the box
  f.set(0, 0, 17, 34, 51);                             // outside the box
  const std::vector<unsigned char> boxMask(2 * 2, 1);  // mask of the box alone
  // Arguments are height, width, pixels, xBegin, xEnd, yBegin, yEnd, mask, mask stride and
  // histogram. Here the mask is indexed from the box corner with stride 2.
  HistogramRgb(Frame::kHeight, Frame::kWidth, f.rgb.data(), 1, 3, 1, 3, boxMask.data(), 2,
               f.histogram.data());
  // A total of exactly 2 shows that no other bin received a count.
  float total = 0;
  for (float v : f.histogram) total += v;
  EXPECT_EQ(f.histogram[291], 1.0f);
  EXPECT_EQ(f.histogram[4095], 1.0f);
  EXPECT_EQ(total, 2.0f);

  // Again without clearing: every count doubles.
  HistogramRgb(Frame::kHeight, Frame::kWidth, f.rgb.data(), 1, 3, 1, 3, boxMask.data(), 2,
               f.histogram.data());
  EXPECT_EQ(f.histogram[291], 2.0f);
  EXPECT_EQ(f.histogram[4095], 2.0f);
}

// The mask pointer is advanced to (2,1), the box origin, and keeps the frame's stride. Pixel (2,1)
// has r 32 and g 16, so it lands in bin 2*256 + 16; blue 5 falls in the lowest blue bin.
TEST(HistogramRgb, WholeFrameMaskMovedToTheBoxOrigin) {
  Frame f;
  for (int y = 0; y < Frame::kHeight; ++y)
    for (int x = 0; x < Frame::kWidth; ++x) f.set(x, y, 16 * x, 16 * y, 5);
  std::vector<unsigned char> mask(Frame::kWidth * Frame::kHeight, 0);
  mask[1 * Frame::kWidth + 2] = 1;  // (2, 1): inside the box
  mask[2 * Frame::kWidth + 3] = 1;  // (3, 2): inside the box
  mask[0 * Frame::kWidth + 2] = 1;  // (2, 0): outside
  HistogramRgb(Frame::kHeight, Frame::kWidth, f.rgb.data(), 2, 4, 1, 3,
               mask.data() + 1 * Frame::kWidth + 2, Frame::kWidth, f.histogram.data());
  EXPECT_EQ(f.histogram[2 * 256 + 1 * 16], 1.0f);
  EXPECT_EQ(f.histogram[3 * 256 + 2 * 16], 1.0f);
  // (2,0) is masked but lies above the box, so its bin must stay empty.
  EXPECT_EQ(f.histogram[2 * 256 + 0 * 16], 0.0f);
}

// One box has xBegin equal to xEnd and the other has yBegin equal to yEnd. Neither may count
// anything, even under an all-ones mask.
TEST(HistogramRgb, EmptyBoxAddsNothing) {
  Frame f;
  f.set(0, 0, 17, 34, 51);
  const unsigned char mask[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  HistogramRgb(Frame::kHeight, Frame::kWidth, f.rgb.data(), 0, 0, 0, 3, mask, 4,
               f.histogram.data());
  HistogramRgb(Frame::kHeight, Frame::kWidth, f.rgb.data(), 0, 4, 2, 2, mask, 4,
               f.histogram.data());
  for (float v : f.histogram) ASSERT_EQ(v, 0.0f);
}

}  // namespace

// Declared with C linkage; the test passes only when it returns 1212.
extern "C" int pixsift_box_from_c(void);

TEST(PublicHeader, UsableFromC) { EXPECT_EQ(pixsift_box_from_c(), 1212); }
