// Resolving "device:" sources against a scripted camera list, and the pixel
// format camlink reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal.h"

namespace {

std::vector<std::string> g_messages;
std::vector<int32_t> g_levels;

int32_t record_message(int32_t level, const char *message) {
  g_levels.push_back(level);
  g_messages.push_back(message);
  return 0;
}

struct Case {
  const char *source;
  int32_t expected;         // -1: not found
  const char *logged_name;  // name in the failure message
};

class FindCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    g_levels.clear();
  }

  void check(const std::vector<const char *> &names, const Case &c) {
    SCOPED_TRACE(c.source);
    g_messages.clear();
    g_levels.clear();
    EXPECT_EQ(find_camera_in_list(c.source, static_cast<int32_t>(names.size()), names.data(),
                                  record_message),
              c.expected);
    if (c.expected >= 0) {
      EXPECT_TRUE(g_messages.empty());
    } else {
      ASSERT_EQ(g_messages.size(), 1u);
      EXPECT_EQ(g_levels[0], 40);
      EXPECT_EQ(g_messages[0], std::string("Failed to find device: ") + c.logged_name);
    }
  }
};

TEST_F(FindCameraTest, TwoCamerasSharingAName) {
  const std::vector<const char *> names = {"Cam", "Cam"};
  const Case cases[] = {
      {"device:1:Cam", 1, nullptr},
      {"device:0:Cam", 0, nullptr},
      {"device:5:Cam", 0, nullptr},  // out of range: first of that name
      {"device:-3:Cam", 0, nullptr},
      {"device:1000:Cam", 0, nullptr},  // the k-th camera of that name
      {"device:1001:Cam", 1, nullptr},
      {"device:1002:Cam", -1, "Cam"},
      {"device:0", -1, ""},  // no name at all
      {"device:1:", -1, ""},
      {"device:x:Cam", 0, nullptr},  // no number reads as 0
      {"device:1:cam", -1, "cam"},   // names compare byte for byte
      {"device:1:Cam ", -1, "Cam "},
      {"device:99999999999999999999:Cam", -1, "Cam"},  // held to INT32_MAX, not wrapped
  };
  for (const Case &c : cases) check(names, c);
}

TEST_F(FindCameraTest, NumberPicksAmongDifferentNames) {
  const std::vector<const char *> names = {"Front", "Back:Door", "Front"};
  const Case cases[] = {
      {"device:2:Front", 2, nullptr},
      {"device:1:Front", 0, nullptr},      // camera 1 has another name
      {"device:0:Back:Door", 1, nullptr},  // the name runs to the end, colons included
      {"device:1001:Front", 2, nullptr},
      {"device:1000:Back:Door", 1, nullptr},
      {"device:1001:Back:Door", -1, "Back:Door"},
      {"device:0:Side", -1, "Side"},
  };
  for (const Case &c : cases) check(names, c);
}

TEST_F(FindCameraTest, NoCamerasOrUnnamedSlots) {
  check({}, {"device:0:Cam", -1, "Cam"});
  check({nullptr, "Cam"}, {"device:0:Cam", 1, nullptr});
  check({nullptr}, {"device:1000:Cam", -1, "Cam"});
}

TEST(CameraPixelFormat, IsFfmpegYuyv422) { EXPECT_EQ(clkGetPixelFormat(), AV_PIX_FMT_YUYV422); }

}  // namespace
