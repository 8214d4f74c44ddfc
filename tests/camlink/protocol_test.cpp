// camlink against servers that break the protocol: every answer it takes
// from a server is checked before use.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camlink.h"
#include "camlink_testing.h"
#include "test_support.h"

namespace {

// Each test points camlink at a symlink to the misbehaving server. TearDown restores the default
// server path, removes the links and checks that no server or private directory is left.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_messages();
    directory_ = make_temporary_directory("camlink-protocol");
  }

  void TearDown() override {
    // Passing nullptr resets the server path, so later suites no longer start the misbehaving
    // server.
    clkSetServerPath(nullptr);
    for (const std::string &link : links_) unlink(link.c_str());
    rmdir(directory_.c_str());
    EXPECT_TRUE(child_processes().empty());
    EXPECT_TRUE(leftover_private_directories().empty());
  }

  // Servers started from now on misbehave as `mode` says.
  void use_server(const std::string &mode) {
    const std::string link = directory_ + "/" + mode;
    // The link's file name is the mode, because the server chooses its behaviour from the base
    // name of argv[0].
    ASSERT_EQ(symlink(MISBEHAVING_SERVER_PATH, link.c_str()), 0);
    links_.push_back(link);
    clkSetServerPath(link.c_str());
  }

  // A handle on a `mode` server with camera 0 set up at width x height.
  ClkCamera *open_camera(const std::string &mode, int32_t width, int32_t height) {
    use_server(mode);
    ClkCamera *camera = clkNew(record_message, "");
    EXPECT_NE(camera, nullptr);
    if (camera != nullptr) {
      // Setup goes through normally with every mode; the server answers setup with result 1.
      EXPECT_EQ(clkSetupDevice(camera, 0, width, height), 1);
    }
    return camera;
  }

  std::string directory_;
  std::vector<std::string> links_;
};

TEST_F(ProtocolTest, PaddedServerRowsArePackedForTheCaller) {
  ClkCamera *camera = open_camera("padded-rows", 10, 4);
  ASSERT_NE(camera, nullptr);
  // Pixels are 2 bytes, so 10x4 packs to 4 rows of 20 bytes, followed by 8 guard bytes of 0xAB.
  // The server sends 28-byte rows (20 + 8 padding), so each packed row must hold only its row
  // number.
  std::vector<uint8_t> picture(20 * 4 + 8, 0xAB);
  ASSERT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 1);
  for (size_t row = 0; row < 4; ++row)
    for (size_t byte = 0; byte < 20; ++byte) ASSERT_EQ(picture[row * 20 + byte], row) << row;
  // An unchanged first guard byte shows that nothing was written past the packed 80 bytes.
  EXPECT_EQ(picture[80], 0xAB);
  clkStopDevice(camera, 0);
  clkDelete(camera);
}

TEST_F(ProtocolTest, OversizedFrameIsRefusedAndNothingWritten) {
  ClkCamera *camera = open_camera("oversized-frame", 16, 16);
  ASSERT_NE(camera, nullptr);
  std::vector<uint8_t> picture(32 * 16, 0xAB);
  // The server claims CGD_PIXELS_SIZE + 32 bytes for a 16x16 frame. The call must fail and leave
  // the whole buffer at 0xAB.
  EXPECT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 0);
  EXPECT_EQ(picture, std::vector<uint8_t>(32 * 16, 0xAB));
  EXPECT_TRUE(logged("Camera server sent a frame of 2621472 bytes for 16x16"));
  clkDelete(camera);
}

TEST_F(ProtocolTest, UnusablePictureSizeFailsTheSetup) {
  // This server reports width 5000 whatever was set up, so setup fails and names the size it got.
  use_server("huge-size");
  ClkCamera *camera = clkNew(record_message, "");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(clkSetupDevice(camera, 0, 640, 480), 0);
  EXPECT_TRUE(logged("Camera 0 reports an unusable size 5000x480"));
  clkDelete(camera);
}

TEST_F(ProtocolTest, BrokenAnswersEndTheServer) {
  // The modes answer "KO", send two "OK"s in one write, or exit at the pixel request. Each must
  // fail the call, end the server and make later queries such as clkGetHeight return 0.
  for (const char *mode : {"wrong-answer", "two-answers", "exit-at-pixels"}) {
    SCOPED_TRACE(mode);
    clear_messages();
    ClkCamera *camera = open_camera(mode, 16, 16);
    ASSERT_NE(camera, nullptr);
    std::vector<uint8_t> picture(32 * 16);
    EXPECT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 0);
    EXPECT_TRUE(logged("Camera server stopped answering"));
    EXPECT_TRUE(child_processes().empty());
    EXPECT_EQ(clkGetHeight(camera, 0), 0);
    clkDelete(camera);
  }
}

}  // namespace
