/*
 * Tests the byte-limit helpers. Parsing turns operator text into either a byte count or a
 * percentage share, and a share is resolved against a volume size. Byte counts are also formatted
 * for display. The parse cases are a table of input, whether a percent is allowed, and the
 * expected outcome.
 */
#include "storage/byte_size.h"

#include <gtest/gtest.h>

namespace {

using framewatch::ByteLimit;

// One parse case. In success rows, the expected field that does not apply holds -1, and the parsed
// limit must carry that same -1.
struct SizeCase {
  const char *text;
  bool allow_percent;
  bool ok;
  int64_t bytes;   // expected when ok and not a share
  double percent;  // expected when ok and a share
};

TEST(ByteSize, ReadsWhatOperatorsWrite) {
  // Units are binary multiples, so 1.5T is 1.5 × 2^40 = 3 << 39. A bare fraction such as 1.5, a
  // share of 0% or above 100%, and a percent where none is allowed are all refused.
  const SizeCase cases[] = {
      {"1000000", false, true, 1000000, -1},
      {"500M", false, true, 500LL << 20, -1},
      {"2G", false, true, 2LL << 30, -1},
      {"2g", false, true, 2LL << 30, -1},
      {"2GB", false, true, 2LL << 30, -1},
      {"2GiB", false, true, 2LL << 30, -1},
      {"1.5T", false, true, 3LL << 39, -1},
      {"64K", false, true, 65536, -1},
      {"0", false, true, 0, -1},
      {"5%", true, true, -1, 5},
      {"0.5%", true, true, -1, 0.5},
      {"5%", false, false, 0, 0},
      {"0%", true, false, 0, 0},
      {"101%", true, false, 0, 0},
      {"", false, false, 0, 0},
      {"M", false, false, 0, 0},
      {"12X", false, false, 0, 0},
      {"-5M", false, false, 0, 0},
      {"1.5", false, false, 0, 0},
      {"1..5G", false, false, 0, 0},
      {"99999999999T", false, false, 0, 0},
  };
  for (const SizeCase &c : cases) {
    ByteLimit limit;
    std::string error;
    EXPECT_EQ(framewatch::parse_byte_limit(c.text, c.allow_percent, &limit, &error), c.ok)
        << c.text;
    // A failed parse must give an error text and leave the limit unset, so it can never be
    // mistaken for a real limit.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      EXPECT_FALSE(limit.set()) << c.text;
      continue;
    }
    EXPECT_EQ(limit.bytes, c.bytes) << c.text;
    EXPECT_DOUBLE_EQ(limit.percent, c.percent) << c.text;
  }
}

// A 5% share of 1000 resolves to 50. A volume size of -1 leaves a share unresolved at -1, while a
// plain byte count passes through unchanged. An empty limit resolves to -1.
TEST(ByteSize, ShareResolvesAgainstTheVolume) {
  ByteLimit share;
  share.percent = 5;
  EXPECT_EQ(framewatch::resolve_byte_limit(share, 1000), 50);
  EXPECT_EQ(framewatch::resolve_byte_limit(share, -1), -1);
  ByteLimit bytes;
  bytes.bytes = 7;
  EXPECT_EQ(framewatch::resolve_byte_limit(bytes, -1), 7);
  EXPECT_EQ(framewatch::resolve_byte_limit(ByteLimit{}, 1000), -1);
}

TEST(ByteSize, FormatsForPeople) {
  EXPECT_EQ(framewatch::format_bytes(512), "512 B");
  EXPECT_EQ(framewatch::format_bytes(1536), "1.5 KB");
  EXPECT_EQ(framewatch::format_bytes(3LL << 30), "3.0 GB");
}

}  // namespace
