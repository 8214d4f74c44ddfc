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
    {"rtsps://viewer:pw@cam.lan:322/s", "rtsps://xxxxxxxxx@xxx.xxx:xxx/s"},
    {"https://u:pw@cam.lan/snap.jpg", "https://xxxx@xxx.xxx/snap.jpg"},
    {"mqtt://u:pw@broker/site", "mqtt://xxxx@xxxxxx/site"},
    {"mqtts://u:pw@[::1]:8883", "mqtts://xxxx@x::xx:xxxx"},
    {"http://u:p@10.0.0.7:81", "http://xxx@xx.x.x.x:xx"},
    // No credentials: the host hidden, the path shown.
    {"rtsp://192.168.1.20:554/Streaming/Channels/101",
     "rtsp://xxx.xxx.x.xx:xxx/Streaming/Channels/101"},
    {"http://10.0.0.7", "http://xx.x.x.x"},
    // A password as typed, with what should have been %-escaped: the user
    // information runs to the last '@', past '/', ':', '@', '?', '#' and
    // spaces alike.
    {"rtsp://admin:pa/ss@cam/stream", "rtsp://xxxxxxxxxxx@xxx/stream"},
    {"rtsp://admin:p@ss@192.168.1.20:554/live", "rtsp://xxxxxxxxxx@xxx.xxx.x.xx:xxx/live"},
    {"rtsp://admin:p:a:ss@cam/live", "rtsp://xxxxxxxxxxxx@xxx/live"},
    {"rtsp://admin:a/b@c?d#e@cam/live", "rtsp://xxxxxxxxxxxxxxx@xxx/live"},
    {"rtsp://admin:my pass@cam/live", "rtsp://xxxxxxxxxxxxx@xxx/live"},
    {"rtsp://admin:p/a@ss@cam", "rtsp://xxxxxxxxxxxx@xxx"},
    // %-escapes: hidden in the user information, kept in the path.
    {"rtsp://admin:p%40ss%2F1@cam/live%20hd", "rtsp://xxxxxxxxxxxxxxxx@xxx/live%20hd"},
    // A path with an '@' cannot be told from a password with a '/': hidden
    // up to that '@', the rest of the path shown.
    {"rtsp://cam/stream@2", "rtsp://xxxxxxxxxx@x"},
    {"rtsp://cam/live/ch@1/main", "rtsp://xxxxxxxxxxx@x/main"},
    // Parameter values may be credentials: every value is hidden, keys
    // kept, in the query and in the path; a query parameter without '='
    // (the tail of a value with an unescaped '&') is hidden whole.
    {"http://cam.example.org:8080/video.mjpg?user=a",
     "http://xxx.xxxxxxx.xxx:xxxx/video.mjpg?user=x"},
    {"rtsp://10.0.0.7/s?user=admin&pwd=S3cret&x#frag=1",
     "rtsp://xx.x.x.x/s?user=xxxxx&pwd=xxxxxx&x#frag=x"},
    {"http://cam/snap.cgi?pwd=a&b", "http://xxx/snap.cgi?pwd=x&x"},
    {"http://10.0.0.7?password=p#q", "http://xx.x.x.x?password=xxx"},
    {"rtsp://10.0.0.9:554/user=admin&password=S3/cret&channel=1",
     "rtsp://xx.x.x.x:xxx/user=xxxxx&password=xxxxxxx&channel=x"},
    // Every URL of a text is masked, each ending where the next starts.
    {"input rtsp://a:pw1@h1/x output rtsp://b:pw2@h2/y",
     "input rtsp://xxxxx@xx/x output rtsp://xxxxx@xx/y"},
    {R"("rtsp://u:p@a/x","mqtt://v:q@b/y")", R"("rtsp://xxx@x/x","mqtt://xxx@x/y")"},
    {R"(["rtsp://u:p/w@a", "http://v:q@b:80"])", R"(["rtsp://xxxxx@x", "http://xxx@x:xx"])"},
    {"http://h/x?u=rtsp://a:b@c/", "http://x/x?u=rtsp://xxx@x/"},
    // A URL at the end of a message, and one with the message after it: the
    // parameters end at the space (a value may end in ':'), the text after
    // it is shown.
    {"cannot open rtsp://admin:pa/ss@cam", "cannot open rtsp://xxxxxxxxxxx@xxx"},
    {"Couldn't open http://cam/v?user=admin&pwd=x: Connection refused",
     "Couldn't open http://xxx/v?user=xxxxx&pwd=xx Connection refused"},
    {"Couldn't open rtsp://cam: refused", "Couldn't open rtsp://xxx: refused"},
    // "scheme://" inside a password does not start a URL of its own.
    {"rtsp://admin:x://y@cam/live", "rtsp://xxxxxxxxxxx@xxx/live"},
    // Plain paths are shown as they are.
    {"/var/rec/cam1/1700000000_0.mp4", "/var/rec/cam1/1700000000_0.mp4"},
    {"relative name@with-at.mp4", "relative name@with-at.mp4"},
    {"dir/a:b@c.mp4", "dir/a:b@c.mp4"},
    // User information written without a scheme is hidden up to its last '@'.
    {"admin:S3cret@192.168.1.20/live", "xxxxxxxxxxxx@192.168.1.20/live"},
    {"admin:pa/ss@p@192.168.1.20/live", "xxxxxxxxxxxxx@192.168.1.20/live"},
    // Local camera names are shown whole.
    {"device:0:Cam:1@home", "device:0:Cam:1@home"},
    {"", ""},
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
