// Masking of source URLs for messages.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "internal.h"

namespace {

struct MaskCase {
  const char *url;
  const char *masked;
};

constexpr MaskCase kMaskCases[] = {
    // User information wholly hidden (length kept), host digits hidden with
    // dots and the port colon kept, port digits hidden, path unchanged.
    {"rtsp://admin:s3cret@192.168.1.20:554/live/ch0",
     "rtsp://xxxxxxxxxxxx@xxx.xxx.x.xx:xxx/live/ch0"},
    // Query values may be credentials: every value is hidden, keys kept.
    {"http://cam.example.org:8080/video.mjpg?user=a",
     "http://xxx.xxxxxxx.xxx:xxxx/video.mjpg?user=x"},
    {"rtsp://10.0.0.7/s?user=admin&pwd=S3cret&x#frag=1",
     "rtsp://xx.x.x.x/s?user=xxxxx&pwd=xxxxxx&x#frag=1"},
    {"http://10.0.0.7?password=p", "http://xx.x.x.xxxxxxxxxxxx"},  // no path: all masked
    // No path: masked up to the end.
    {"http://10.0.0.7", "http://xx.x.x.x"},
    {"http://u:p@10.0.0.7:81", "http://xxx@xx.x.x.x:xx"},
    // Plain paths are shown as they are.
    {"/var/rec/cam1/1700000000_0.mp4", "/var/rec/cam1/1700000000_0.mp4"},
    {"relative name@with-at.mp4", "relative name@with-at.mp4"},
    {"dir/a:b@c.mp4", "dir/a:b@c.mp4"},
    // User information written without a scheme is hidden up to its '@'.
    {"admin:S3cret@192.168.1.20/live", "xxxxxxxxxxxx@192.168.1.20/live"},
    // Local camera names are shown whole.
    {"device:0:Cam:1@home", "device:0:Cam:1@home"},
    {"", ""},
    // Only the first "://" counts; an "@" anywhere after the authority's
    // start ends the masked user information, even in the path.
    {"http://h/x?u=rtsp://a:b@c/", "http://xxxxxxxxxxxxxxxx@c/"},
    {"http://h/x?u=rtsp://a:b/", "http://x/x?u=xxxxxxxxxxx"},
};

class MaskUrl : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskUrl, HidesUserInformationAndHost) {
  char *masked = mask_url_credentials(GetParam().url);
  ASSERT_NE(masked, nullptr);
  EXPECT_STREQ(masked, GetParam().masked);
  free(masked);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaskUrl, ::testing::ValuesIn(kMaskCases));

TEST(MaskUrlEdge, NullGivesNull) { EXPECT_EQ(mask_url_credentials(nullptr), nullptr); }

}  // namespace
