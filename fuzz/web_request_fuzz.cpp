// The web view's own request parsing: query strings, paths, Range headers and
// times, with the promises each makes about what it accepts checked.
//
// Input: byte 0 picks the body size a Range header is read against (as a
// power of two, 0 for an empty body); the rest is read as each kind of text.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "request_parse.h"

using namespace framewatch::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint64_t body = data[0] % 64 == 0 ? 0 : uint64_t{1} << (data[0] % 64 - 1);
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string error;

  std::map<std::string, std::string> query;
  if (parse_query(text, &query, &error)) {
    if (query.size() > kMaxQueryParameters) abort();
    for (const auto &pair : query)
      if (pair.first.empty() || pair.first.size() > kMaxQueryKey ||
          pair.second.size() > kMaxQueryValue || pair.first.find('\0') != std::string::npos ||
          pair.second.find('\0') != std::string::npos)
        abort();
  }

  std::vector<std::string> segments;
  if (split_path(text, &segments, &error)) {
    if (segments.size() > kMaxPathSegments) abort();
    for (const std::string &s : segments)
      if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos ||
          s.find('\0') != std::string::npos)
        abort();
  }

  const ByteRange range = parse_range(text, body);
  if (range.kind == RangeKind::kPart && (range.first > range.last || range.last >= body)) abort();

  int64_t ms = -1;
  if (parse_time(text, &ms, &error) && (ms < 0 || ms > 253402300799999)) abort();

  int64_t number = 0;
  if (parse_integer(text, -1000, 1000, &number) && (number < -1000 || number > 1000)) abort();
  return 0;
}
