// Out-of-memory paths of the filters, with an allocator that fails on demand.
#include "failing_allocation.h"
#include "pixsift.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class AllocationFailure : public ::testing::Test {
 protected:
  // Resets the failing allocator after each test, so that a failure set up by one test does not
  // carry into the next.
  void TearDown() override { failing_allocation::reset(); }
};

// --- background model creation --------------------------------------------------

class ModelCreationFailure : public AllocationFailure, public ::testing::WithParamInterface<int> {};

// The parameter is the index of the request made to fail, and each of the three requests counted
// in the next test is tried.
TEST_P(ModelCreationFailure, ReturnsNullAndKeepsNothing) {
  failing_allocation::failAt(GetParam());
  EXPECT_EQ(cvCreatePixelBackgroundGMM(32, 24), nullptr);  // LeakSanitizer checks the rest
}

INSTANTIATE_TEST_SUITE_P(Requests, ModelCreationFailure, ::testing::Values(0, 1, 2));

// The reset at the start zeroes the request count, so only the requests made by this creation are
// counted.
TEST_F(AllocationFailure, ModelCreationMakesThreeRequestsAndUpdatesNone) {
  failing_allocation::reset();
  PixelBackgroundModel *model = cvCreatePixelBackgroundGMM(8, 4);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(failing_allocation::requests(), 3);

  // After creation, resetting again lets the final check show that priming, five updates and
  // release ask for no memory.
  failing_allocation::reset();
  std::vector<float> c0(32, 0.5f), c1(32, 0.4f), c2(32, 0.6f);
  std::vector<unsigned char> rate(32, 0), fg(32), shadow(32);
  cvSetPixelBackgroundGMM(model, c0.data(), c1.data(), c2.data());
  for (int frame = 0; frame < 5; ++frame) {
    // Each frame moves a different pixel's channel 1 away from the primed background, so updates
    // run more than the plain matching path.
    c1[frame] = 0.9f;
    cvUpdatePixelBackgroundGMM(model, rate.data(), c0.data(), c1.data(), c2.data(), fg.data(),
                               shadow.data());
  }
  EXPECT_EQ(failing_allocation::requests(), 0);
  cvReleasePixelBackgroundGMM(&model);
}

// --- FindObjects ------------------------------------------------------------------

struct Labelling {
  // labels has a one-pixel border on every side, (r + 2) * (c + 2) ints: a 2x4 mask needs 4x6 = 24
  // labels, and label() shifts (y, x) by one into the inner area.
  Labelling(int r, int c) : rows(r), cols(c), mask(r * c, 0), labels((r + 2) * (c + 2), 0) {}
  int label(int y, int x) const { return labels[(y + 1) * (cols + 2) + (x + 1)]; }

  // Runs FindObjects and returns what it wrote on standard error.
  std::string run() {
    ::testing::internal::CaptureStderr();
    // table is passed by address so FindObjects can set it, and the destructor hands whatever it
    // holds to FreeInfoStructs.
    count = FindObjects(rows, cols, mask.data(), labels.data(), &table);
    return ::testing::internal::GetCapturedStderr();
  }
  ~Labelling() { FreeInfoStructs(table); }

  int rows, cols;
  std::vector<unsigned char> mask;
  std::vector<int> labels;
  LabeledObjInfoStruct *table = nullptr;
  int count = -1;
};

const std::string kInitFailed = "FindObjects init allocation failed!\n";
const std::string kReallocFailed = "FindObjects realloc failed!\n";

TEST_F(AllocationFailure, FindObjectsWithoutInitialTableLabelsNothing) {
  Labelling l(2, 4);
  l.mask = {1, 0, 1, 1, 0, 0, 1, 0};
  // The expected messages show the initial table request and each later growth both failing.
  failing_allocation::failAt(0, true);
  const std::string messages = l.run();
  // Every object pixel is a new object that cannot get a record.
  EXPECT_EQ(messages,
            kInitFailed + kReallocFailed + kReallocFailed + kReallocFailed + kReallocFailed);
  // With no table at all, no object pixel keeps a label and the count is zero.
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.table, nullptr);
  for (int v : l.labels) EXPECT_EQ(v, 0);
}

// Row 0 holds 1024 isolated pixels that fill the first table, then a 1025th;
// row 1 joins object 1 and then starts another new object.
Labelling fullTableMask() {
  // 2050 columns: the even columns 0..2048 give 1025 isolated pixels in row 0, and index 2050 is
  // the start of row 1.
  Labelling l(2, 2050);
  for (int x = 0; x <= 2048; x += 2) l.mask[x] = 1;
  l.mask[2050 + 0] = 1;     // (1, 0): below object 1
  l.mask[2050 + 2049] = 1;  // (1, 2049): new object
  return l;
}

TEST_F(AllocationFailure, FailedGrowthLeavesThePixelUnlabelledAndTriesAgain) {
  Labelling l = fullTableMask();
  // Request 0 is the initial table of 1024 records, so request 1 is the growth asked for at pixel
  // (0, 2048).
  failing_allocation::failAt(1);  // the first growth
  EXPECT_EQ(l.run(), kReallocFailed);
  // That pixel stays 0; the growth is asked for again at (1, 2049), succeeds and gives object 1025
  // in record 1024, while (1, 0) joins object 1, whose area becomes 2 and yEnd 2.
  EXPECT_EQ(l.count, 1025);
  EXPECT_EQ(l.label(0, 2048), 0);
  EXPECT_EQ(l.label(1, 0), 1);
  EXPECT_EQ(l.table[0].area, 2);
  EXPECT_EQ(l.table[0].yEnd, 2);
  EXPECT_EQ(l.label(1, 2049), 1025);
  EXPECT_EQ(l.table[1024].xBegin, 2049);
  EXPECT_EQ(l.table[1023].xBegin, 2046);
}

TEST_F(AllocationFailure, EveryFailedGrowthIsReported) {
  Labelling l = fullTableMask();
  // Every growth from request 1 on fails, so both pixels past the first 1024 objects stay
  // unlabelled and the count stops at 1024.
  failing_allocation::failAt(1, true);
  EXPECT_EQ(l.run(), kReallocFailed + kReallocFailed);
  EXPECT_EQ(l.count, 1024);
  EXPECT_EQ(l.label(0, 2048), 0);
  EXPECT_EQ(l.label(1, 2049), 0);
  EXPECT_EQ(l.label(1, 0), 1);
  EXPECT_EQ(l.table[1023].label, 1024);
}

TEST_F(AllocationFailure, TableGrowsByDoubling) {
  Labelling l(1, 2 * 2049);
  for (int x = 0; x < 2 * 2049; x += 2) l.mask[x] = 1;
  failing_allocation::reset();
  EXPECT_EQ(l.run(), "");
  EXPECT_EQ(l.count, 2049);
  EXPECT_EQ(failing_allocation::requests(), 3);  // 1024, then 2048 and 4096 records
  // The last growth asks for 4096 records, not the 2049 needed, so the table doubles rather than
  // growing to fit.
  EXPECT_EQ(failing_allocation::lastReallocationBytes(), 4096 * sizeof(LabeledObjInfoStruct));
}

// --- blur ---------------------------------------------------------------------------------

class BlurAllocationFailure : public AllocationFailure,
                              public ::testing::WithParamInterface<int> {};

TEST_P(BlurAllocationFailure, ReturnsTwoAndLeavesThePlaneUntouched) {
  std::vector<float> plane(36, 0.0f);
  // plane[14] is (2, 2) in a 6-wide plane, a single nonzero value that any partial write would
  // disturb.
  plane[14] = 1.0f;
  const std::vector<float> before = plane;
  failing_allocation::failAt(GetParam());
  // Whichever of the two requests fails, the result is PIXSIFT_BLUR_NO_MEMORY and the plane must
  // match its copy.
  EXPECT_EQ(applyGaussianBlur(plane.data(), 6, 6, 6, 1, 1.0f, 3), PIXSIFT_BLUR_NO_MEMORY);
  EXPECT_EQ(plane, before);
}

INSTANTIATE_TEST_SUITE_P(Requests, BlurAllocationFailure, ::testing::Values(0, 1));

}  // namespace
