// The parts of an HTTP request the web view reads itself: the query string,
// the path's segments, a Range header and times. Every function is pure,
// bounded in what it accepts, and never throws; a fault leaves the output
// unspecified and says what was wrong in *error (text fit for a JSON error:
// it repeats no part of the input).
#ifndef FRAMEWATCH_WEB_REQUEST_PARSE_H
#define FRAMEWATCH_WEB_REQUEST_PARSE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace framewatch::web {

constexpr size_t kMaxQueryParameters = 32;
constexpr size_t kMaxQueryKey = 64;
constexpr size_t kMaxQueryValue = 1024;
constexpr size_t kMaxPathSegments = 16;

// "%41" and "+" decoded. form: '+' means a space (query strings and form
// bodies); false for path segments. False for a bad escape or a NUL byte.
bool percent_decode(const std::string &text, bool form, std::string *out);

// "a=1&b=x%20y" into {a: "1", b: "x y"}. An empty string is no parameters;
// "a" alone is a with an empty value. Refused: more than kMaxQueryParameters,
// a key or value over its limit, a bad escape, an empty or repeated key.
bool parse_query(const std::string &query, std::map<std::string, std::string> *out,
                 std::string *error);

// "/api/cameras/door/live.mjpg" into {"api", "cameras", "door", "live.mjpg"},
// each segment decoded. Refused: no leading '/', an empty segment (except a
// final '/' after the root), "." or "..", a segment that decodes to a '/' or
// a NUL, more than kMaxPathSegments. "/" gives no segments.
bool split_path(const std::string &path, std::vector<std::string> *out, std::string *error);

// A whole decimal integer from min to max (no sign unless min < 0, no spaces).
bool parse_integer(const std::string &text, int64_t min, int64_t max, int64_t *out);

// A time: milliseconds since 1970 (digits only), or ISO 8601
// "YYYY-MM-DDTHH:MM[:SS[.fff]]" (a space may replace the 'T') in the server's
// local time zone, or with "Z" or an offset "+HH:MM" / "-HH:MM" / "+HHMM".
// Years 1970 to 9999.
bool parse_time(const std::string &text, int64_t *ms, std::string *error);

// What a Range header asks of a body of `size` bytes.
enum class RangeKind {
  kWhole,          // no header, another unit, or several ranges: send the whole body
  kPart,           // send bytes first..last (inclusive)
  kUnsatisfiable,  // answer 416 with the size
};
struct ByteRange {
  RangeKind kind = RangeKind::kWhole;
  uint64_t first = 0;
  uint64_t last = 0;
};

// Reads "bytes=A-B", "bytes=A-" or "bytes=-N" (single range; a last byte past
// the end is clipped). A malformed byte range, or one that starts past the
// end (or asks for 0 suffix bytes), is unsatisfiable. header: the value, or
// empty when the request had none.
ByteRange parse_range(const std::string &header, uint64_t size);

}  // namespace framewatch::web

#endif
