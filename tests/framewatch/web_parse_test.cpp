// The web view's own parsing: query strings, paths, times, Range headers, the
// listen address and the "http" section.
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sodium.h>

#include "auth.h"
#include "process.h"
#include "request_parse.h"
#include "web_settings.h"

using namespace framewatch::web;

namespace {

// Both %20 and + decode to a space, and a key without = maps to "". Parsing "" into the already
// filled map must leave it empty, so the call replaces earlier contents.
TEST(WebQuery, DecodesPairs) {
  std::map<std::string, std::string> q;
  std::string error;
  ASSERT_TRUE(parse_query("camera=front%20door&since=1700000000000&flag&x=a+b", &q, &error))
      << error;
  EXPECT_EQ(q,
            (std::map<std::string, std::string>{
                {"camera", "front door"}, {"since", "1700000000000"}, {"flag", ""}, {"x", "a b"}}));
  ASSERT_TRUE(parse_query("", &q, &error));
  EXPECT_TRUE(q.empty());
}

TEST(WebQuery, RefusesFaults) {
  // i runs from 0 to kMaxQueryParameters inclusive, giving one pair more than the limit.
  const std::string many = [] {
    std::string text;
    for (size_t i = 0; i <= kMaxQueryParameters; ++i) text += "k" + std::to_string(i) + "=1&";
    return text;
  }();
  // Refused: a bad hex escape, a truncated escape, an encoded NUL, an empty key, a repeated key,
  // and a key or value one byte over its limit. Each refusal must also set an error.
  for (const std::string &bad :
       {std::string("a=%zz"), std::string("a=%4"), std::string("a=%00"), std::string("=1"),
        std::string("a=1&a=2"), many, std::string(kMaxQueryKey + 1, 'k') + "=1",
        "a=" + std::string(kMaxQueryValue + 1, 'v')}) {
    std::map<std::string, std::string> q;
    std::string error;
    EXPECT_FALSE(parse_query(bad, &q, &error)) << bad.substr(0, 40);
    EXPECT_FALSE(error.empty());
  }
}

// Segments come back percent-decoded, and "/" gives none. Refused: no leading slash, dot segments
// plain or encoded, empty segments from // or a trailing slash, encoded slashes in either case, an
// encoded NUL, and a 17-segment path.
TEST(WebPath, SplitsAndRefusesTricks) {
  std::vector<std::string> segments;
  std::string error;
  ASSERT_TRUE(split_path("/api/cameras/front%20door/live.mjpg", &segments, &error));
  EXPECT_EQ(segments, (std::vector<std::string>{"api", "cameras", "front door", "live.mjpg"}));
  ASSERT_TRUE(split_path("/", &segments, &error));
  EXPECT_TRUE(segments.empty());
  for (const char *bad :
       {"", "api", "/../etc/passwd", "/api/%2e%2e/x", "/api/./x", "/a//b", "/a/", "/api/..%2fetc",
        "/api/x%2Fy", "/api/x%00", "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q"}) {
    EXPECT_FALSE(split_path(bad, &segments, &error)) << bad;
  }
}

// The bounds are inclusive and a minus sign is allowed, so "-5" passes within -10..10 but fails
// within 0..1920. Signs other than minus, whitespace, hex, exponents, values over max and overflow
// are all refused.
TEST(WebInteger, Bounds) {
  int64_t v = 0;
  EXPECT_TRUE(parse_integer("640", 16, 1920, &v));
  EXPECT_EQ(v, 640);
  EXPECT_TRUE(parse_integer("-5", -10, 10, &v));
  EXPECT_EQ(v, -5);
  for (const char *bad :
       {"", "-5", "+5", " 5", "5 ", "0x10", "1e3", "2000", "99999999999999999999"})
    EXPECT_FALSE(parse_integer(bad, 0, 1920, &v)) << bad;
}

struct TimeCase {
  const char *text;
  int64_t ms;  // -1: refused
};

// Accepts plain epoch milliseconds, and ISO forms with T or a space, an optional fraction, and Z
// or offsets with or without a colon. Seconds may be left out: 22:13Z is kT0-20000 =
// 1699999980000. ms starts at -7 so a success that never writes it fails the comparison.
TEST(WebTime, MillisecondsAndIsoForms) {
  const TimeCase cases[] = {
      {"0", 0},
      {"1700000000123", 1700000000123},
      {"2023-11-14T22:13:20Z", 1700000000000},
      {"2023-11-14T22:13:20.5Z", 1700000000500},
      {"2023-11-14T22:13:20.123Z", 1700000000123},
      {"2023-11-14 22:13:20Z", 1700000000000},
      {"2023-11-14T23:13:20+01:00", 1700000000000},
      {"2023-11-14T21:13:20-0100", 1700000000000},
      {"2023-11-14T22:13Z", 1699999980000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", -1},
      {"2023-13-01T00:00:00Z", -1},
      {"2023-11-14T24:00:00Z", -1},
      {"2023-11-14T22:60:00Z", -1},
      {"2023-11-14T22:13:20.Z", -1},
      {"2023-11-14T22:13:20Zjunk", -1},
      {"2023-11-14", -1},
      {"1969-12-31T23:59:59Z", -1},
      {"99999999999999999", -1},
      {"-5", -1},
      {"", -1},
      {"yesterday", -1},
  };
  for (const TimeCase &c : cases) {
    int64_t ms = -7;
    std::string error;
    const bool ok = parse_time(c.text, &ms, &error);
    if (c.ms < 0) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_TRUE(ok) << c.text << ": " << error;
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

// Berlin is UTC+1 in January and UTC+2 in July, so noon local time becomes 11:00 and 10:00 UTC. TZ
// is restored before the comparisons so later tests see the original zone.
TEST(WebTime, WithoutZoneIsLocalTime) {
  // A zone with summer time, set for this process alone.
  const char *saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  int64_t winter = 0, summer = 0;
  std::string error;
  EXPECT_TRUE(parse_time("2023-01-15T12:00:00", &winter, &error));
  EXPECT_TRUE(parse_time("2023-07-15T12:00:00", &summer, &error));
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(winter, 1673780400000);  // 11:00 UTC
  EXPECT_EQ(summer, 1689415200000);  // 10:00 UTC
}

struct RangeCase {
  const char *header;
  RangeKind kind;
  // first and last are inclusive offsets, compared only for kPart.
  uint64_t first, last;
};

// Against a 1000-byte size: no header, another unit or several ranges serve the whole file. Open
// or overlong ends clamp to 999, and a suffix longer than the file becomes 0-999. A start at or
// past the size, a backwards range, a zero suffix, bad syntax, spaces or overflow are
// unsatisfiable, as is any range over an empty file.
TEST(WebRange, Forms) {
  const uint64_t size = 1000;
  const RangeCase cases[] = {
      {"", RangeKind::kWhole, 0, 0},
      {"items=0-5", RangeKind::kWhole, 0, 0},
      {"bytes=0-99,200-299", RangeKind::kWhole, 0, 0},
      {"bytes=0-99", RangeKind::kPart, 0, 99},
      {"bytes=500-", RangeKind::kPart, 500, 999},
      {"bytes=900-5000", RangeKind::kPart, 900, 999},
      {"bytes=-100", RangeKind::kPart, 900, 999},
      {"bytes=-5000", RangeKind::kPart, 0, 999},
      {"bytes=999-999", RangeKind::kPart, 999, 999},
      {"bytes=1000-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=5-4", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=abc", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes= 1-2", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=99999999999999999999-", RangeKind::kUnsatisfiable, 0, 0},
  };
  for (const RangeCase &c : cases) {
    const ByteRange r = parse_range(c.header, size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == RangeKind::kPart) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
  EXPECT_EQ(parse_range("bytes=0-", 0).kind, RangeKind::kUnsatisfiable);
}

// The host must be a numeric address, and IPv6 must be bracketed; the brackets are stripped. Port
// 0 is accepted, and a port over 65535 is refused. All of 127/8, ::1 and IPv4-mapped 127 addresses
// count as loopback, while wildcard addresses don't.
TEST(WebListen, Addresses) {
  std::string host, error;
  uint16_t port = 0;
  ASSERT_TRUE(parse_listen("127.0.0.1:8080", &host, &port, &error));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 8080);
  ASSERT_TRUE(parse_listen("[::1]:0", &host, &port, &error));
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(port, 0);
  for (const char *bad : {"", "8080", ":8080", "localhost:8080", "127.0.0.1:", "127.0.0.1:65536",
                          "::1:80", "[127.0.0.1]:80", "1.2.3.4:80x", "[::1:80"})
    EXPECT_FALSE(parse_listen(bad, &host, &port, &error)) << bad;
  for (const char *near : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_loopback(near)) << near;
  for (const char *far : {"0.0.0.0", "192.168.1.2", "::", "10.0.0.1", "::ffff:10.0.0.1"})
    EXPECT_FALSE(is_loopback(far)) << far;
}

TEST(WebSettings, AnAddressBeyondThisMachineNeedsUsers) {
  HttpSettings settings;
  std::string error;
  EXPECT_TRUE(check_http_settings(settings, &error));
  settings.host = "0.0.0.0";
  ASSERT_FALSE(check_http_settings(settings, &error));
  EXPECT_NE(error.find("needs \"users\""), std::string::npos) << error;
  settings.users.push_back(User{"ann", "x"});
  EXPECT_TRUE(check_http_settings(settings, &error));
}

// listen is split into host and port. A relative tls_cert is joined to the base directory, while
// an absolute tls_key is kept as given.
TEST(WebSettings, HttpSection) {
  std::string error;
  const std::string hash = hash_password("pw", &error);
  ASSERT_FALSE(hash.empty()) << error;
  HttpSettings settings;
  std::string place, fault;
  ASSERT_TRUE(read_http_section({{"listen", "0.0.0.0:9000"},
                                 {"users", {{{"name", "ann"}, {"password_hash", hash}}}},
                                 {"tls_cert", "c.pem"},
                                 {"tls_key", "/k.pem"}},
                                "/etc/fw", &settings, &place, &fault))
      << place << ": " << fault;
  EXPECT_EQ(settings.host, "0.0.0.0");
  EXPECT_EQ(settings.port, 9000);
  ASSERT_EQ(settings.users.size(), 1u);
  EXPECT_EQ(settings.users[0].name, "ann");
  EXPECT_EQ(settings.tls_cert, "/etc/fw/c.pem");
  EXPECT_EQ(settings.tls_key, "/k.pem");

  struct Fault {
    nlohmann::json section;
    const char *place;
  };
  // place names the offending field. An unknown key like port, or a certificate without a key, is
  // reported at "http". A duplicate name is reported at the second user's index, and a colon in a
  // name is refused. settings is reused, so each call must set place afresh.
  const Fault faults[] = {
      {nlohmann::json::array(), "http"},
      {{{"listen", 80}}, "http.listen"},
      {{{"listen", "host:80"}}, "http.listen"},
      {{{"port", 80}}, "http"},
      {{{"users", {{{"name", "ann"}, {"password_hash", "hunter2"}}}}},
       "http.users[0].password_hash"},
      {{{"users", {{{"name", "a:b"}, {"password_hash", hash}}}}}, "http.users[0].name"},
      {{{"users",
         {{{"name", "ann"}, {"password_hash", hash}}, {{"name", "ann"}, {"password_hash", hash}}}}},
       "http.users[1].name"},
      {{{"tls_cert", "c.pem"}}, "http"},
  };
  for (const Fault &f : faults) {
    EXPECT_FALSE(read_http_section(f.section, "", &settings, &place, &fault)) << f.section.dump();
    EXPECT_EQ(place, f.place) << f.section.dump();
    // A mistaken password in the hash's place is never repeated.
    EXPECT_EQ(fault.find("hunter2"), std::string::npos);
  }
}

// is_password_hash accepts fresh hashes but refuses plain text and this argon2i-form string.
TEST(WebPassword, HashesVerifyAndDiffer) {
  std::string error;
  const std::string a = hash_password("correct horse", &error);
  const std::string b = hash_password("correct horse", &error);
  ASSERT_TRUE(is_password_hash(a));
  EXPECT_NE(a, b);  // salted
  EXPECT_EQ(a.find("correct"), std::string::npos);
  EXPECT_FALSE(is_password_hash("correct horse"));
  EXPECT_FALSE(is_password_hash("$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA"));
}

// `framewatch passwd`: the password on standard input, the hash on standard
// output, nothing of the password anywhere.
TEST(WebPassword, PasswdCommandPrintsAHashOfStandardInput) {
  // The password arrives with a trailing newline. Verifying the 9 bytes of the bare password must
  // succeed and verifying with the newline must fail, so exactly that newline is stripped. The
  // hash is printed followed by one newline.
  const std::string script = "printf 'tr0ub4dor\\n' | '" + framewatch_exe() + "' passwd";
  ProcessResult r = run_process({"/bin/sh", "-c", script});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  ASSERT_EQ(r.out.back(), '\n');
  const std::string hash = r.out.substr(0, r.out.size() - 1);
  EXPECT_TRUE(is_password_hash(hash)) << hash;
  EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), "tr0ub4dor", 9), 0);
  EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), "tr0ub4dor\n", 10), 0);
  EXPECT_EQ((r.out + r.err).find("tr0ub4dor"), std::string::npos);

  // With empty standard input, the command exits 2 with this exact message and prints nothing on
  // standard output.
  ProcessResult empty = run_process({framewatch_exe(), "passwd"});
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.err, "framewatch: passwd: no password on standard input\n");
  EXPECT_TRUE(empty.out.empty());
}

}  // namespace
