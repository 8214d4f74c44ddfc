// camlink against the simulated camera server: listing, streaming, a server
// that dies or stalls, descriptors and processes left behind, threads.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "camlink.h"
#include "camlink_testing.h"
#include "test_support.h"

namespace {

// Every handle is set up at 320 x 240, so a YUYV picture is 320 * 240 * 2 = 153600 bytes.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

// The frame counter the simulated camera draws as 16 cells across the top
// eighth of the picture, most significant bit first (bright = 1).
uint32_t frame_counter(const std::vector<uint8_t> &yuyv, int32_t width, int32_t height) {
  // For 320 x 240 the sampled row is 240 / 16 = 15, and the cell centres run from x = 1 * 320 / 32
  // = 10 to 31 * 320 / 32 = 310; each luma byte sits at row * width * 2 + x * 2.
  const int32_t row = height / 16;
  uint32_t counter = 0;
  for (int bit = 0; bit < 16; ++bit) {
    const int32_t x = (2 * bit + 1) * width / 32;
    const uint8_t luma = yuyv[static_cast<size_t>(row) * width * 2 + static_cast<size_t>(x) * 2];
    // Bits are shifted in from the first cell, so the leftmost cell becomes the top bit.
    counter = (counter << 1) | (luma > 128 ? 1u : 0u);
  }
  return counter;
}

void copy_file(const std::string &from, const std::string &to, mode_t mode) {
  std::ifstream source(from, std::ios::binary);
  // Copies the whole file as bytes; chmod afterwards sets the mode regardless of umask.
  std::ofstream(to, std::ios::binary) << source.rdbuf();
  chmod(to.c_str(), mode);
}

class CamlinkTest : public ::testing::Test {
 protected:
  // Points the library at the simulated server once for the suite; tests that change the path set
  // it back.
  static void SetUpTestSuite() { clkSetServerPath(CAMGRABD_SIM_PATH); }
  void SetUp() override { clear_messages(); }
  void TearDown() override {
    // Each test must end with no camera server child and no private directory left behind.
    EXPECT_TRUE(child_processes().empty()) << "a camera server was left running";
    EXPECT_TRUE(leftover_private_directories().empty());
  }

  // A handle with camera `index` set up at kWidth x kHeight.
  ClkCamera *open_camera(int32_t index = 0) {
    // Setup failures are recorded by EXPECT, but the handle is still returned so the caller's null
    // check decides whether to go on.
    ClkCamera *camera = clkNew(record_message, "/unused/prefix_");
    EXPECT_NE(camera, nullptr);
    if (camera != nullptr) {
      EXPECT_EQ(clkSetupDevice(camera, index, kWidth, kHeight), 1);
    }
    return camera;
  }

  // Stops the device first, then deletes the handle.
  static void close_camera(ClkCamera *camera) {
    clkStopDevice(camera, 0);
    clkDelete(camera);
  }

  static std::vector<uint8_t> picture_buffer() {
    return std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 2, 0);
  }
};

TEST_F(CamlinkTest, ListsTheSimulatedCameras) {
  ASSERT_EQ(clkListDevices(), 2);
  const char *first = clkGetDeviceName(0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "Simulated Camera One");
  EXPECT_STREQ(clkGetDeviceName(1), "Simulated Camera Two");
  // An index past the last camera and a negative one both give null.
  EXPECT_EQ(clkGetDeviceName(2), nullptr);
  EXPECT_EQ(clkGetDeviceName(-1), nullptr);

  // A name handed out earlier stays readable across later listings.
  ASSERT_EQ(clkListDevices(), 2);
  // The pointer from the first listing still reads the same text after the second listing.
  EXPECT_STREQ(first, "Simulated Camera One");
}

TEST_F(CamlinkTest, FindsTheServerNextToTheLibrary) {
  // In the build tree the library finds the real camgrabd, which answers but
  // has no cameras on Linux.
  clkSetServerPath(nullptr);
  ClkCamera *camera = clkNew(record_message, "");
  clkSetServerPath(CAMGRABD_SIM_PATH);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(clkSetupDevice(camera, 0, kWidth, kHeight), 0);
  clkDelete(camera);

  // Installed: <libdir>/libcamlink.so.1 runs <libdir>/watchlayer/camgrabd.
  const std::string libdir = make_temporary_directory("camlink-libdir");
  const std::string library = libdir + "/libcamlink.so.1";
  const std::string server = libdir + "/watchlayer/camgrabd";
  ASSERT_EQ(mkdir((libdir + "/watchlayer").c_str(), 0755), 0);
  copy_file(CAMLINK_LIBRARY_PATH, library, 0644);
  copy_file(CAMGRABD_SIM_PATH, server, 0755);
  // The helper loads the copied library, which finds the copied server under watchlayer and counts
  // its two cameras; once the server is removed it reports 0, with its complaint on stderr
  // discarded.
  EXPECT_EQ(command_output(std::string(COUNT_CAMERAS_PATH) + " " + library), "2\n");
  unlink(server.c_str());
  EXPECT_EQ(command_output(std::string(COUNT_CAMERAS_PATH) + " " + library + " 2>/dev/null"),
            "0\n");
  rmdir((libdir + "/watchlayer").c_str());
  unlink(library.c_str());
  rmdir(libdir.c_str());
}

TEST_F(CamlinkTest, StreamsTheMovingPatternInYuyv) {
  ClkCamera *camera = open_camera(1);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(clkGetWidth(camera, 1), kWidth);
  EXPECT_EQ(clkGetHeight(camera, 1), kHeight);
  EXPECT_EQ(clkGetPixelFormat(), 1);

  std::vector<uint8_t> first = picture_buffer(), second = picture_buffer();
  ASSERT_EQ(clkGetPixels(camera, 1, first.data(), 1, 1), 1);
  ASSERT_EQ(clkGetPixels(camera, 1, second.data(), 1, 1), 1);
  const uint32_t first_counter = frame_counter(first, kWidth, kHeight);
  EXPECT_GT(first_counter, 0u);
  EXPECT_GT(frame_counter(second, kWidth, kHeight), first_counter);
  EXPECT_NE(first, second);
  // Below the counter stripe: colour bars, so chroma is not neutral everywhere.
  const size_t bar_row = static_cast<size_t>(kHeight / 2) * kWidth * 2;
  bool coloured = false;
  for (int32_t x = 0; x < kWidth * 2; x += 2) coloured |= first[bar_row + x + 1] != 128;
  EXPECT_TRUE(coloured);
  close_camera(camera);
  EXPECT_EQ(message_count(), 0u);
}

TEST_F(CamlinkTest, RefusedSetupsFailAndTheHandleStaysUsable) {
  ClkCamera *camera = clkNew(record_message, "");
  ASSERT_NE(camera, nullptr);
  // Each refused setup returns 0 and leaves the handle able to set up again, as the end of the
  // test shows.
  EXPECT_EQ(clkSetupDevice(camera, 0, 1281, 1024), 0);       // larger than the server takes
  EXPECT_EQ(clkSetupDevice(camera, 7, kWidth, kHeight), 0);  // no such camera
  clkStopDevice(camera, 7);
  EXPECT_EQ(clkSetupDevice(camera, 0, 0, kHeight), 0);
  EXPECT_EQ(clkSetupDevice(camera, 0, kWidth, -1), 0);
  EXPECT_TRUE(logged("Couldn't set up camera 0 at 1281x1024"));
  EXPECT_TRUE(logged("Invalid camera picture size 0x240"));

  // Not set up: no picture, and the destination is left alone.
  std::vector<uint8_t> picture = picture_buffer();
  EXPECT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 0);
  // The destination still equals a fresh zeroed buffer, so nothing was written.
  EXPECT_EQ(picture, picture_buffer());

  EXPECT_EQ(clkSetupDevice(camera, 0, kWidth, kHeight), 1);
  EXPECT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 1);
  close_camera(camera);
}

TEST_F(CamlinkTest, OddWidthPicturesUseFfmpegRowLength) {
  ClkCamera *camera = clkNew(record_message, "");
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(clkSetupDevice(camera, 0, 321, 17), 1);
  // Odd widths round up to whole YUYV pairs: (321 + 1) / 2 = 161 pairs of 4 bytes, 644 bytes a row
  // and 10948 for 17 rows; the 16 spare bytes must keep 0xAB while the last picture byte must
  // change.
  const size_t line_size = 4 * ((321 + 1) / 2);
  std::vector<uint8_t> picture(line_size * 17 + 16, 0xAB);
  ASSERT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 1);
  EXPECT_EQ(picture[line_size * 17], 0xAB) << "wrote past the picture";
  EXPECT_NE(picture[line_size * 17 - 1], 0xAB);
  close_camera(camera);
}

TEST_F(CamlinkTest, NullHandlesFailQuietly) {
  uint8_t byte = 0;
  EXPECT_EQ(clkSetupDevice(nullptr, 0, kWidth, kHeight), 0);
  EXPECT_EQ(clkGetWidth(nullptr, 0), 0);
  EXPECT_EQ(clkGetHeight(nullptr, 0), 0);
  EXPECT_EQ(clkGetPixels(nullptr, 0, &byte, 1, 1), 0);
  EXPECT_EQ(clkStopDevice(nullptr, 0), 0);
  EXPECT_EQ(clkDelete(nullptr), 0);
}

TEST_F(CamlinkTest, ManyHandlesLeaveNoDescriptorsProcessesOrFiles) {
  // One cycle first: lazily created process-wide state is not a leak.
  close_camera(open_camera());
  ASSERT_EQ(clkListDevices(), 2);
  const int descriptors = open_descriptor_count();
  std::vector<uint8_t> picture = picture_buffer();
  for (int cycle = 0; cycle < 10; ++cycle) {
    ClkCamera *camera = open_camera(cycle % 2);
    ASSERT_NE(camera, nullptr);
    // While its server runs, the handle's block file name must already be gone.
    EXPECT_TRUE(leftover_private_directories().empty()) << "block file name left while running";
    EXPECT_EQ(clkGetPixels(camera, cycle % 2, picture.data(), 1, 1), 1);
    close_camera(camera);
    EXPECT_TRUE(child_processes().empty());
    EXPECT_EQ(clkListDevices(), 2);
    // A handle deleted without a stop still ends its server.
    clkDelete(open_camera());
    EXPECT_TRUE(child_processes().empty());
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(CamlinkTest, KilledServerFailsWithoutSigpipeAndSetupStartsAFreshOne) {
  ClkCamera *camera = open_camera();
  ASSERT_NE(camera, nullptr);
  std::vector<uint8_t> picture = picture_buffer();
  ASSERT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 1);

  // only_child gives the one server's pid; killing it and waiting until it is dead makes the next
  // request meet a closed pipe.
  const pid_t first_server = only_child();
  ASSERT_EQ(kill(first_server, SIGKILL), 0);
  ASSERT_TRUE(wait_until_dead(first_server));
  // SIGPIPE keeps its default action: a write that raised it would end the test.
  EXPECT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 0);
  sigset_t pending;
  sigpending(&pending);
  // No SIGPIPE is pending either, so the failing write did not raise it.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_TRUE(logged("Camera server stopped answering"));
  EXPECT_TRUE(child_processes().empty()) << "the dead server was not reaped";
  // Once the server is dropped, requests fail without starting a new server until setup does.
  EXPECT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 0);
  EXPECT_EQ(clkGetWidth(camera, 0), 0);

  ASSERT_EQ(clkSetupDevice(camera, 0, kWidth, kHeight), 1);
  const pid_t second_server = only_child();
  // A different pid shows that setup started a fresh server.
  EXPECT_NE(second_server, first_server);
  EXPECT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 1);
  close_camera(camera);
}

TEST_F(CamlinkTest, StalledServerTimesOutAndIsEnded) {
  ClkCamera *camera = open_camera();
  ASSERT_NE(camera, nullptr);
  const pid_t server = only_child();
  // SIGSTOP leaves the server alive but silent, so the request can end only by the library's
  // timeout, after which the stopped server must be gone.
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  std::vector<uint8_t> picture = picture_buffer();
  EXPECT_EQ(clkGetPixels(camera, 0, picture.data(), 1, 1), 0);
  EXPECT_TRUE(logged("Camera server stopped answering"));
  EXPECT_TRUE(child_processes().empty()) << "the stalled server is still there";
  close_camera(camera);
}

TEST_F(CamlinkTest, RequestCutShortByAnEndedThreadDropsTheServer) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's runtime aborts on the forced unwind of a cancelled
  // thread; the Release run covers this case.
  GTEST_SKIP() << "thread cancellation is not supported under AddressSanitizer";
#endif
  ClkCamera *camera = open_camera();
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(kill(only_child(), SIGSTOP), 0);  // the request below then waits
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void *handle) -> void * {
                  std::vector<uint8_t> picture = picture_buffer();
                  clkGetPixels(static_cast<ClkCamera *>(handle), 0, picture.data(), 1, 1);
                  return nullptr;
                },
                camera),
            0);
  // The 200 ms let the thread enter its request before it is cancelled; join then yields
  // PTHREAD_CANCELED.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pthread_cancel(thread);
  void *result = nullptr;
  pthread_join(thread, &result);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // The answer to the cut-short request would come next: the server is dropped.
  EXPECT_EQ(clkGetWidth(camera, 0), 0);
  EXPECT_TRUE(logged("Camera server connection was interrupted"));
  EXPECT_TRUE(child_processes().empty());
  EXPECT_EQ(clkSetupDevice(camera, 0, kWidth, kHeight), 1);
  close_camera(camera);
}

TEST_F(CamlinkTest, ServerThatDiesAtStartFailsTheHandle) {
  // /bin/false starts but exits at once, while the nonexistent path cannot start at all; each
  // gives its own message and a null handle.
  clkSetServerPath("/bin/false");
  EXPECT_EQ(clkNew(record_message, ""), nullptr);
  EXPECT_TRUE(logged("Camera server did not start"));
  clkSetServerPath("/nonexistent/camgrabd");
  EXPECT_EQ(clkNew(record_message, ""), nullptr);
  EXPECT_TRUE(logged("Couldn't start the camera server"));
  // Listing also goes through the server, so with a bad path it reports no cameras and no names.
  EXPECT_EQ(clkListDevices(), 0);
  EXPECT_EQ(clkGetDeviceName(0), nullptr);
  clkSetServerPath(CAMGRABD_SIM_PATH);
  EXPECT_EQ(clkListDevices(), 2);
}

TEST_F(CamlinkTest, PixelsOnOneThreadWhileAnotherListsAndOpens) {
  ClkCamera *streaming = open_camera(0);
  ASSERT_NE(streaming, nullptr);
  std::atomic<int> pictures{0};
  std::thread reader([&] {
    std::vector<uint8_t> picture = picture_buffer();
    // All 20 grabs on the streaming handle must succeed while the main thread lists, opens and
    // closes other handles.
    for (int i = 0; i < 20; ++i) pictures += clkGetPixels(streaming, 0, picture.data(), 1, 1);
  });
  int listed = 0, opened = 0;
  for (int i = 0; i < 4; ++i) {
    listed += clkListDevices() == 2;
    ClkCamera *other = clkNew(nullptr, "");
    if (other != nullptr && clkSetupDevice(other, 1, kWidth, kHeight) == 1) ++opened;
    // other may be null here; stop and delete accept null, as NullHandlesFailQuietly shows.
    clkStopDevice(other, 1);
    clkDelete(other);
  }
  reader.join();
  EXPECT_EQ(pictures.load(), 20);
  EXPECT_EQ(listed, 4);
  EXPECT_EQ(opened, 4);
  close_camera(streaming);
}

TEST_F(CamlinkTest, VerboseServersReportProgress) {
  // The server's diagnostics go to our standard error; catch them in a file.
  char path[] = "/tmp/camlink-stderr-XXXXXX";
  const int capture = mkstemp(path);
  ASSERT_GE(capture, 0);
  // Flushes first so output buffered for the real stderr is not written into the capture file.
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  // Only the first handle is made with verbose on; find and rfind agreeing below means its start
  // line appears exactly once, so the quiet second server did not print it.
  clkSetVerbose(1);
  clkDelete(clkNew(nullptr, ""));
  clkSetVerbose(0);
  clkDelete(clkNew(nullptr, ""));
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(capture);
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unlink(path);
  EXPECT_NE(text.find("SERVER: Started camgrabd process..."), std::string::npos);
  EXPECT_EQ(text.find("SERVER: Started camgrabd process..."),
            text.rfind("SERVER: Started camgrabd process..."));
}

}  // namespace
