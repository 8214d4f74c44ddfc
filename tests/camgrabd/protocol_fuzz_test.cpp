// Random request sequences against a live server: every answer is the one
// the protocol gives for the code, and the server writes only the block
// areas that the request's results occupy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "camgrabd_protocol.h"
#include "server_process.h"

namespace {

using namespace std::string_literals;

constexpr int kRequests = 600;
constexpr size_t kGuardBytes = 4096;  // file bytes past the block, never mapped by the server
constexpr uint8_t kGuard = 0x3c;

using Range = std::pair<size_t, size_t>;  // [first, last)

// Where a served request may write, given what it answered.
std::vector<Range> writableAreas(int code, const ServerProcess &server) {
  switch (code) {
    case CGD_LIST_DEVICES:
      return {{0, CGD_NAME_TABLE_OFFSET + CGD_NAME_TABLE_SIZE}};
    case CGD_SETUP_DEVICE:
      return {{CGD_SETUP_RESULT_OFFSET, CGD_SETUP_RESULT_OFFSET + 4}};
    case CGD_IS_DEVICE_SETUP:
    case CGD_GET_WIDTH:
    case CGD_GET_HEIGHT:
    case CGD_GET_SIZE:
    case CGD_IS_FRAME_NEW:
      return {{CGD_ARG1_OFFSET, CGD_ARG1_OFFSET + 4}};
    case CGD_GET_PIXELS: {
      std::vector<Range> areas = {{CGD_ARG1_OFFSET, CGD_ARG2_OFFSET + 4}};
      if (server.blockInt(CGD_ARG1_OFFSET) == 1)
        areas.push_back({CGD_PIXELS_OFFSET, CGD_PIXELS_OFFSET + static_cast<size_t>(server.blockInt(
                                                                    CGD_ARG2_OFFSET))});
      return areas;
    }
    default:
      return {};
  }
}

// First byte that changed outside the writable areas, or -1.
long changedOutside(const std::vector<uint8_t> &before, const uint8_t *after,
                    const std::vector<Range> &areas) {
  size_t at = 0;
  auto check = [&](size_t end) -> long {
    if (end <= at || std::memcmp(before.data() + at, after + at, end - at) == 0) return -1;
    while (before[at] == after[at]) ++at;
    return static_cast<long>(at);
  };
  for (const Range &area : areas) {
    if (long changed = check(area.first); changed >= 0) return changed;
    at = std::max(at, area.second);
  }
  return check(before.size());
}

class RequestSource {
 public:
  explicit RequestSource(uint32_t seed) : random_(seed) {}

  // A request of 1 to 100 bytes; its first byte is a served code half of the time.
  std::string request() {
    std::string bytes(pick(1, 100), '\0');
    for (char &b : bytes) b = static_cast<char>(pick(0, 255));
    if (pick(0, 1)) bytes[0] = static_cast<char>(pick(0, 13));
    // Ending the server is rare, so that long sessions happen.
    if (bytes[0] == CGD_LIST_DEVICES_ONLY && pick(0, 3)) bytes[0] = CGD_GET_PIXELS;
    return bytes;
  }

  // Arguments: device indexes and sizes near and far from the valid ones.
  void fillArguments(ServerProcess &server) {
    const int32_t devices[] = {0, 1, 2, -1, 20, INT32_MIN};
    const int32_t sides[] = {pick(2, 400), pick(2, 400),  0,    -8,
                             1281,         -65536 + 1500, 1280, pick(INT32_MIN, INT32_MAX)};
    server.setBlockInt(CGD_ARG0_OFFSET, devices[pick(0, 5)]);
    server.setBlockInt(CGD_ARG1_OFFSET, sides[pick(0, 7)]);
    server.setBlockInt(CGD_ARG2_OFFSET, sides[pick(0, 7)]);
    server.setBlockInt(CGD_SETUP_RESULT_OFFSET, pick(INT32_MIN, INT32_MAX));
  }

 private:
  int32_t pick(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random_);
  }
  std::mt19937 random_;
};

std::unique_ptr<ServerProcess> startServer() {
  ServerProcess::Options options;
  options.blockFileSize = CGD_BLOCK_SIZE + kGuardBytes;
  auto server = std::make_unique<ServerProcess>(options);
  std::memset(server->block() + CGD_BLOCK_SIZE, kGuard, kGuardBytes);
  return server;
}

bool guardIntact(const ServerProcess &server) {
  for (size_t i = 0; i < kGuardBytes; ++i)
    if (server.block()[CGD_BLOCK_SIZE + i] != kGuard) return false;
  return true;
}

TEST(CamgrabdFuzz, RandomRequestsAgainstALiveServer) {
  RequestSource source(20261216);
  auto server = startServer();
  std::vector<uint8_t> before(CGD_BLOCK_SIZE);
  int restarts = 0;
  for (int i = 0; i < kRequests; ++i) {
    source.fillArguments(*server);
    std::memcpy(before.data(), server->block(), CGD_BLOCK_SIZE);
    const std::string request = source.request();
    const int code = static_cast<int8_t>(request[0]);
    const std::string response = server->send(request);
    SCOPED_TRACE("request " + std::to_string(i) + " code " + std::to_string(code));

    if (code == CGD_LIST_DEVICES_ONLY) {
      EXPECT_EQ(response, "2\nSimulated Camera One\nSimulated Camera Two\n\0"s);
      EXPECT_EQ(server->waitForExit(), 0);
      ASSERT_TRUE(guardIntact(*server));
      server = startServer();
      ++restarts;
      continue;
    }
    const bool served = code >= 0 && code < CGD_REQUEST_COUNT && code != CGD_GET_DEVICE_NAME;
    ASSERT_EQ(response, served ? "OK\0"s : "ERR\0"s);
    ASSERT_TRUE(server->running());
    const std::vector<Range> areas = served ? writableAreas(code, *server) : std::vector<Range>{};
    ASSERT_EQ(changedOutside(before, server->block(), areas), -1);
    ASSERT_TRUE(guardIntact(*server));
    if (code == CGD_SETUP_DEVICE) {
      int32_t result = server->blockInt(CGD_SETUP_RESULT_OFFSET);
      EXPECT_TRUE(result == 0 || result == 1) << result;
    }
  }
  server->closeRequests();
  EXPECT_EQ(server->waitForExit(), 0);
  EXPECT_GT(restarts, 0);
}

}  // namespace
