/*
 * Drives the camgrabd server binary as a child process through ServerProcess and runWithArguments,
 * checking command-line refusals, exit statuses and the exact text printed on standard error. Each
 * request is a code byte written to the request pipe, and the reply is read up to its NUL, so kOK
 * and kERR carry that NUL. Arguments and results travel as 32-bit words in the shared block file:
 * setBlockInt fills them before a send and blockInt reads them after it. Tests use the simulated
 * server by default and installedServer() for the real binary, which reports no cameras.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "camgrabd_protocol.h"
#include "pattern_reader.h"
#include "server_process.h"

namespace {

using namespace std::string_literals;

// The s suffix keeps the trailing NUL in the string, so these compare equal to a whole reply as
// send returns it, terminator included.
const std::string kOK = "OK\0"s;
const std::string kERR = "ERR\0"s;

// True whenever stat succeeds, whatever the type of the entry; the tests use it to tell whether
// the server removed the block file's name.
bool fileExists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Sends CGD_SETUP_DEVICE with its arguments; returns the result word.
int32_t setUpCamera(ServerProcess &server, int32_t device, int32_t width, int32_t height) {
  server.setBlockInt(CGD_ARG0_OFFSET, device);
  server.setBlockInt(CGD_ARG1_OFFSET, width);
  server.setBlockInt(CGD_ARG2_OFFSET, height);
  // Seeds the result word with a value the tests never expect, so a reply that left the word
  // untouched cannot pass as 0 or 1.
  server.setBlockInt(CGD_SETUP_RESULT_OFFSET, 77);
  EXPECT_EQ(server.send(CGD_SETUP_DEVICE), kOK);
  return server.blockInt(CGD_SETUP_RESULT_OFFSET);
}

// The client closes its request pipe; the server is to end with status 0.
// Returns what the server printed.
std::string endSession(ServerProcess &server) {
  // Closing the request pipe is how the client ends a session: the server reads end of file,
  // prints its closing lines and quits.
  server.closeRequests();
  EXPECT_EQ(server.waitForExit(), 0);
  return server.errorText();
}

// Options for the real camgrabd binary in place of the simulated default; every other field keeps
// its default.
ServerProcess::Options installedServer() {
  ServerProcess::Options options;
  options.program = CAMGRABD_PATH;
  return options;
}

TEST(CamgrabdCommandLine, WrongArgumentCountsEndWithStatusTwo) {
  std::string block = "/tmp/camgrabd-argsXXXXXX";
  // mkstemp creates an empty file at the path, so the loop can check that a refused command line
  // neither opens nor removes it.
  close(mkstemp(block.data()));
  const std::vector<std::vector<std::string>> cases = {
      {}, {"1"}, {"1", "0"}, {"1", "0", "1", block, "extra"}, {"1", "0", "1", block, "x", "y"}};
  for (const auto &arguments : cases) {
    std::string printed;
    // Status 2 with nothing printed, for each count.
    EXPECT_EQ(runWithArguments(CAMGRABD_SIM_PATH, arguments, &printed), 2) << arguments.size();
    EXPECT_EQ(printed, "") << arguments.size();
    EXPECT_TRUE(fileExists(block)) << "nothing opened or removed";
  }
  unlink(block.c_str());
}

TEST(CamgrabdCommandLine, MissingBlockFile) {
  std::string printed;
  EXPECT_EQ(
      runWithArguments(CAMGRABD_SIM_PATH, {"0", "0", "1", "/tmp/camgrabd-no-such-block"}, &printed),
      255);
  // The errno text follows the colon, so the message changes with the reason the open failed, as
  // the directory case below shows.
  EXPECT_EQ(printed, "SERVER: Failed to open memory mapped file: No such file or directory\n");
}

TEST(CamgrabdCommandLine, BlockFileTooSmallIsRefused) {
  // Sizes of zero, one page and one byte short of CGD_BLOCK_SIZE are each refused; size zero also
  // leaves server.block() null, since ServerProcess skips the mapping.
  for (size_t size : {size_t{0}, size_t{4096}, size_t{CGD_BLOCK_SIZE - 1}}) {
    ServerProcess::Options options;
    options.blockFileSize = size;
    ServerProcess server(options);
    EXPECT_EQ(server.waitForExit(), 255) << size;
    EXPECT_EQ(server.errorText(),
              "SERVER: Block file is not a regular file of at least 2624512 bytes\n");
    // A refused block file keeps its name.
    EXPECT_TRUE(fileExists(server.blockPath()));
  }
}

TEST(CamgrabdCommandLine, BlockPathThatIsADirectory) {
  std::string printed;
  EXPECT_EQ(runWithArguments(CAMGRABD_SIM_PATH, {"0", "0", "1", "/tmp"}, &printed), 255);
  EXPECT_EQ(printed, "SERVER: Failed to open memory mapped file: Is a directory\n");
}

TEST(CamgrabdSession, BlockFileNameIsRemovedAndSharedMappingWorks) {
  ServerProcess server;
  EXPECT_EQ(server.send(CGD_TEST_CONNECTION), kOK);
  // After the first answered request the name is gone, yet the listing below still arrives through
  // the client's own mapping.
  EXPECT_FALSE(fileExists(server.blockPath()));
  EXPECT_EQ(server.send(CGD_LIST_DEVICES), kOK);
  // The count comes back in the argument word and the names in the block itself: the first at
  // offset 4, the second 256 bytes later.
  EXPECT_EQ(server.blockInt(CGD_ARG0_OFFSET), 2);
  EXPECT_STREQ(reinterpret_cast<char *>(server.block() + 4), "Simulated Camera One");
  EXPECT_STREQ(reinterpret_cast<char *>(server.block() + 4 + 256), "Simulated Camera Two");
}

TEST(CamgrabdSession, ClientClosingAtOnceEndsTheServer) {
  // Both verbose settings: only "1" prints the start and shutdown lines, and in either case the
  // response pipe reaches end of file with no reply.
  for (const char *verbose : {"0", "1"}) {
    ServerProcess::Options options;
    options.verbose = verbose;
    ServerProcess server(options);
    server.closeRequests();
    EXPECT_EQ(server.waitForExit(), 0);
    EXPECT_TRUE(server.responsesAtEnd());
    if (verbose[0] == '1')
      EXPECT_EQ(server.errorText(),
                "SERVER: Started camgrabd process...\n"
                "SERVER: client shut down.  Exiting.\n"
                "SERVER: Server shutting down.\n");
    else
      EXPECT_EQ(server.errorText(), "");
  }
}

TEST(CamgrabdSession, UnsupportedCodesAnswerErrAndServingGoesOn) {
  ServerProcess server;
  EXPECT_EQ(server.send(CGD_GET_DEVICE_NAME), kERR);
  EXPECT_EQ(server.send(CGD_TEST_CONNECTION), kOK);
  // Codes above 127 are printed as signed bytes: 128 shows as -128, 200 as 200 - 256 = -56 and 255
  // as -1, as the expected text lists.
  for (int code : {14, 99, 127, 128, 200, 255})
    EXPECT_EQ(server.send(static_cast<uint8_t>(code)), kERR) << code;
  // Serving goes on after each ERR.
  EXPECT_EQ(server.send(CGD_TEST_CONNECTION), kOK);
  EXPECT_EQ(endSession(server),
            "SERVER: Error unsupported message CGD_GET_DEVICE_NAME\n"
            "SERVER: Error unsupported message 14\n"
            "SERVER: Error unsupported message 99\n"
            "SERVER: Error unsupported message 127\n"
            "SERVER: Error unsupported message -128\n"
            "SERVER: Error unsupported message -56\n"
            "SERVER: Error unsupported message -1\n");
}

TEST(CamgrabdSession, ShortAndLongRequestsAreServedAlike) {
  ServerProcess server;
  // One code byte followed by 99 bytes of 0x7f, itself an unsupported code; had any trailing byte
  // been served, extra ERR replies would come before the next answer and the one-byte
  // TEST_CONNECTION below would not read back exactly OK.
  std::string longRequest(100, '\x7f');
  longRequest[0] = CGD_GET_WIDTH;
  // The -1 seed shows the server wrote the word: 0, the width before any setup.
  server.setBlockInt(CGD_ARG1_OFFSET, -1);
  EXPECT_EQ(server.send(longRequest), kOK);
  EXPECT_EQ(server.blockInt(CGD_ARG1_OFFSET), 0);
  longRequest[0] = CGD_GET_DEVICE_NAME;
  EXPECT_EQ(server.send(longRequest), kERR);
  EXPECT_EQ(server.send(std::string(1, CGD_TEST_CONNECTION)), kOK);
}

TEST(CamgrabdSession, OversizedSetupIsServedAsAFailure) {
  ServerProcess server;
  // Width 1281 is refused: the reply is still OK but the result word is 0, and the reason is
  // printed with verbose off.
  EXPECT_EQ(setUpCamera(server, 0, 1281, 480), 0);
  EXPECT_EQ(endSession(server), "Requested width or height too large\n");
}

TEST(CamgrabdSession, PixelsBeforeSetupLeaveThePixelAreaAlone) {
  ServerProcess server;
  // Fills the pixel area with 0xa5 so any write the request made there would show in the
  // comparison below.
  std::memset(server.block() + CGD_PIXELS_OFFSET, 0xa5, CGD_PIXELS_SIZE);
  server.setBlockInt(4, 7);
  server.setBlockInt(8, 7);
  EXPECT_EQ(server.send(CGD_GET_PIXELS), kOK);
  // Both words come back zeroed: no frame and no byte count.
  EXPECT_EQ(server.blockInt(4), 0);
  EXPECT_EQ(server.blockInt(8), 0);
  const uint8_t *pixels = server.block() + CGD_PIXELS_OFFSET;
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + CGD_PIXELS_SIZE),
            std::vector<uint8_t>(CGD_PIXELS_SIZE, 0xa5));
}

TEST(CamgrabdSession, ListingWithoutCamerasCopiesTheWholeTable) {
  ServerProcess server(installedServer());
  // Pre-fills up to 4096 bytes past CGD_PIXELS_OFFSET with 0xee, so the checks can see that the
  // listing zeroes the whole name table but not the byte just after it.
  std::memset(server.block(), 0xee, CGD_PIXELS_OFFSET + 4096);
  EXPECT_EQ(server.send(CGD_LIST_DEVICES), kOK);
  EXPECT_EQ(server.blockInt(0), 0);
  const uint8_t *table = server.block() + CGD_NAME_TABLE_OFFSET;
  EXPECT_EQ(std::vector<uint8_t>(table, table + CGD_NAME_TABLE_SIZE),
            std::vector<uint8_t>(CGD_NAME_TABLE_SIZE, 0));
  EXPECT_EQ(server.block()[CGD_NAME_TABLE_OFFSET + CGD_NAME_TABLE_SIZE], 0xee);
}

TEST(CamgrabdSession, DeviceListTextEndsTheServer) {
  struct Case {
    ServerProcess::Options options;
    std::string text;
  } cases[] = {{ServerProcess::Options{}, "2\nSimulated Camera One\nSimulated Camera Two\n\0"s},
               {installedServer(), "0\n\0"s}};
  for (const Case &c : cases) {
    ServerProcess server(c.options);
    // LIST_DEVICES_ONLY answers with text instead of OK: a count line, one line per name, then the
    // NUL; the server then closes its end and exits 0.
    EXPECT_EQ(server.send(CGD_LIST_DEVICES_ONLY), c.text);
    EXPECT_TRUE(server.responsesAtEnd()) << "no OK follows";
    EXPECT_EQ(server.waitForExit(), 0);
  }
}

TEST(CamgrabdSession, InstalledServerShowsNoCamera) {
  ServerProcess server(installedServer());
  // On the real server setup returns 0, IS_DEVICE_SETUP then reports 0, and the printed lines give
  // the reasons.
  EXPECT_EQ(setUpCamera(server, 0, 320, 240), 0);
  EXPECT_EQ(server.send(CGD_IS_DEVICE_SETUP), kOK);
  EXPECT_EQ(server.blockInt(4), 0);
  EXPECT_EQ(endSession(server),
            "Device ID 0 too large\ngetDigitizerComponent err=-2202\nvdgInit failed\n");
}

TEST(CamgrabdSession, WithoutBlockOnlyBlockFreeRequestsAreServed) {
  ServerProcess::Options options;
  options.withBlock = false;
  ServerProcess server(options);
  EXPECT_EQ(server.send(CGD_TEST_CONNECTION), kOK);
  EXPECT_EQ(server.send(CGD_SHOW_SETTINGS_WINDOW), kOK);
  // Each code from CGD_SET_VERBOSE through CGD_GET_PIXELS answers ERR without a block;
  // LIST_DEVICES_ONLY is skipped here because it ends the server.
  for (int code = CGD_SET_VERBOSE; code <= CGD_GET_PIXELS; ++code) {
    if (code == CGD_LIST_DEVICES_ONLY) continue;
    EXPECT_EQ(server.send(static_cast<uint8_t>(code)), kERR) << code;
  }
  EXPECT_EQ(server.send(CGD_LIST_DEVICES_ONLY),
            "2\nSimulated Camera One\nSimulated Camera Two\n\0"s);
  EXPECT_EQ(server.waitForExit(), 0);
  // find rather than equality: a line is printed for each refused code, and only the one for
  // CGD_GET_PIXELS is checked.
  EXPECT_NE(
      server.errorText().find("SERVER: Error message CGD_GET_PIXELS needs the shared block\n"),
      std::string::npos);
}

TEST(CamgrabdSession, GrabbingFramesFromASimulatedCamera) {
  ServerProcess server;
  // Turns on the server's verbose output through word 0, before the setup whose SETUP line is
  // checked at the end.
  server.setBlockInt(0, 1);
  EXPECT_EQ(server.send(CGD_SET_VERBOSE), kOK);
  EXPECT_EQ(server.send(CGD_LIST_DEVICES), kOK);
  ASSERT_EQ(server.blockInt(0), 2);

  ASSERT_EQ(setUpCamera(server, 1, 320, 240), 1);
  EXPECT_EQ(server.send(CGD_IS_DEVICE_SETUP), kOK);
  EXPECT_EQ(server.blockInt(4), 1);
  EXPECT_EQ(server.send(CGD_GET_WIDTH), kOK);
  EXPECT_EQ(server.blockInt(4), 320);
  EXPECT_EQ(server.send(CGD_GET_HEIGHT), kOK);
  EXPECT_EQ(server.blockInt(4), 240);
  EXPECT_EQ(server.send(CGD_GET_SIZE), kOK);
  // Two bytes per pixel: 320 * 240 * 2 = 153600, the byte count GET_PIXELS reports below.
  EXPECT_EQ(server.blockInt(4), 320 * 240 * 2);

  const uint8_t *pixels = server.block() + CGD_PIXELS_OFFSET;
  uint32_t previous = 0;
  for (int i = 0; i < 3; ++i) {
    // Word 0 is set to 1 again before each grab; the reply leaves 1 in word 4 for a frame and its
    // byte count in word 8.
    server.setBlockInt(0, 1);
    EXPECT_EQ(server.send(CGD_GET_PIXELS), kOK);
    ASSERT_EQ(server.blockInt(4), 1);
    EXPECT_EQ(server.blockInt(8), 153600);
    // 640 is the row length in bytes, 320 pixels * 2; the counter drawn into each frame must rise
    // from one grab to the next.
    uint32_t counter = pattern::readCounter(pixels, 640, 320, 240);
    EXPECT_GT(counter, previous);
    EXPECT_TRUE(pattern::barsMatch(pixels, 640, 320, 240, counter)) << counter;
    previous = counter;
  }

  // A new-frame poll comes true at the camera's frame rate.
  int polls = 0;
  // Clears word 4 and polls at most 200 times, sleeping 5 ms after each miss, so a new frame has
  // about a second to arrive.
  for (server.setBlockInt(4, 0); server.blockInt(4) == 0 && polls < 200; ++polls) {
    EXPECT_EQ(server.send(CGD_IS_FRAME_NEW), kOK);
    if (server.blockInt(4) == 0) usleep(5000);
  }
  EXPECT_EQ(server.blockInt(4), 1);

  server.setBlockInt(0, 1);
  // After STOP_DEVICE the device reads as not set up, yet GET_WIDTH still answers 320.
  EXPECT_EQ(server.send(CGD_STOP_DEVICE), kOK);
  EXPECT_EQ(server.send(CGD_IS_DEVICE_SETUP), kOK);
  EXPECT_EQ(server.blockInt(4), 0);
  EXPECT_EQ(server.send(CGD_GET_WIDTH), kOK);
  EXPECT_EQ(server.blockInt(4), 320);
  const std::string err = endSession(server);
  EXPECT_NE(err.find("SETUP: Successfully started grabbing\n"), std::string::npos);
  // The last 66 characters are the two closing lines, 36 + 30 characters.
  EXPECT_EQ(err.substr(err.size() - 66),
            "SERVER: client shut down.  Exiting.\nSERVER: Server shutting down.\n");
}

TEST(CamgrabdSession, LargestFrameFitsThePixelArea) {
  ServerProcess server;
  // 1280 x 1024 is accepted, and its byte count equals CGD_PIXELS_SIZE exactly, with 2560 bytes
  // per row.
  ASSERT_EQ(setUpCamera(server, 0, 1280, 1024), 1);
  EXPECT_EQ(server.send(CGD_GET_PIXELS), kOK);
  EXPECT_EQ(server.blockInt(4), 1);
  EXPECT_EQ(server.blockInt(8), CGD_PIXELS_SIZE);
  EXPECT_GE(pattern::readCounter(server.block() + CGD_PIXELS_OFFSET, 2560, 1280, 1024), 1u);
}

TEST(CamgrabdSession, ClientLeavingWithoutStopEndsCleanly) {
  ServerProcess server;
  ASSERT_EQ(setUpCamera(server, 0, 64, 48), 1);
  // Leaving with the camera still running prints nothing at verbose 0 and exits 0.
  EXPECT_EQ(endSession(server), "");
}

TEST(CamgrabdSession, ResponseWriteFailureEndsTheServer) {
  ServerProcess server;
  // Closing the client's read end makes the server's write fail; send returns empty because
  // responseFd_ is closed, and status 0 shows the server exited rather than dying of SIGPIPE.
  server.closeResponses();
  EXPECT_EQ(server.send(CGD_TEST_CONNECTION), "");
  EXPECT_EQ(server.waitForExit(), 0);
  EXPECT_EQ(server.errorText(), "SERVER: Error writing to client: Broken pipe\n");
}

TEST(CamgrabdSession, UnreadableRequestPipe) {
  std::string printed;
  // spawn with an empty keep list closes descriptors 3 to 255 in the child, so 250 and 251 are not
  // open: the first read fails with EBADF and the server still exits 0.
  EXPECT_EQ(runWithArguments(CAMGRABD_SIM_PATH, {"1", "250", "251"}, &printed), 0);
  EXPECT_EQ(printed,
            "SERVER: Started camgrabd process...\n"
            "SERVER: Error reading from client: Bad file descriptor\n"
            "SERVER: Server shutting down.\n");
}

}  // namespace
