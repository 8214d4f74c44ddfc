/*
 * Turns the raw pieces of a request into checked values. Query strings and paths go through
 * percent_decode and are then split and bounded, numbers and times go through the digit helpers
 * and parse_integer, and a Range header is resolved against a known body size. Each public
 * function overwrites its output and reports a refusal by returning false (or, for ranges, through
 * RangeKind), so callers must test the result before using anything else.
 */
#include "request_parse.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>

namespace framewatch::web {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` digits at text[*at], as a number; *at moves past them.
bool take_digits(const std::string &text, size_t *at, size_t count, int *out) {
  // Checking the length first means a short input fails without reading past its end; *at and *out
  // stay unchanged on failure.
  if (*at + count > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  *at += count;
  *out = value;
  return true;
}

bool take_char(const std::string &text, size_t *at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1..12; parse_time tests the month range earlier in the same condition,
  // before this indexes the table.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Seconds since 1970 of a calendar time in UTC (days from the civil date).
int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  // Years are counted from March, so February's leap day is the last day of a counted year; mp
  // maps March to 0 and February to 11. Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306,
  // doe 135080, and 4*146097+135080 is 719468, so the day count is 0.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

// On false, *out holds whatever was decoded before the fault.
bool percent_decode(const std::string &text, bool form, std::string *out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two hex digits after it, so "%4" at the end or "%G1" fails instead of being
      // copied.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return false;
      // "%41" becomes 'A'; i then skips the two digits just read.
      c = static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (c == '+' && form) {
      c = ' ';
    }
    // Refuses both a literal NUL and "%00", so decoded text can be passed on as a C string.
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

bool parse_query(const std::string &query, std::map<std::string, std::string> *out,
                 std::string *error) {
  out->clear();
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    start = end + 1;
    // "a=1&&b=2" and a trailing '&' give empty pairs, which are skipped and not counted.
    if (pair.empty()) continue;
    // Checked before decoding, so the pair after the 32nd is refused even if it would also have
    // been a repeat.
    if (out->size() == kMaxQueryParameters) {
      *error = "too many query parameters";
      return false;
    }
    const size_t equals = pair.find('=');
    std::string key, value;
    // Without '=', substr(0, npos) takes the whole pair as the key and the value stays empty; "=x"
    // decodes to an empty key, refused below.
    if (!percent_decode(pair.substr(0, equals), true, &key) ||
        (equals != std::string::npos && !percent_decode(pair.substr(equals + 1), true, &value))) {
      *error = "bad percent escape in the query";
      return false;
    }
    if (key.empty() || key.size() > kMaxQueryKey || value.size() > kMaxQueryValue) {
      *error = "query parameter name or value empty or too long";
      return false;
    }
    // emplace keeps the first value and reports a repeated key, which is refused rather than
    // overwritten.
    if (!out->emplace(std::move(key), std::move(value)).second) {
      *error = "query parameter given twice";
      return false;
    }
  }
  return true;
}

bool split_path(const std::string &path, std::vector<std::string> *out, std::string *error) {
  out->clear();
  if (path.empty() || path[0] != '/') {
    *error = "the path must start with /";
    return false;
  }
  // The root is the only path that may end in '/'.
  if (path == "/") return true;
  size_t start = 1;
  // Using <= runs the loop once more after a trailing '/', producing an empty segment that is
  // refused: "/a/" fails.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment;
    if (!percent_decode(path.substr(start, end - start), false, &segment)) {
      *error = "bad percent escape in the path";
      return false;
    }
    // Checked after decoding, so "%2E%2E" and "%2F" are refused like ".." and "/".
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('/') != std::string::npos) {
      *error = "empty, dot or slash segment in the path";
      return false;
    }
    if (out->size() == kMaxPathSegments) {
      *error = "too many path segments";
      return false;
    }
    out->push_back(std::move(segment));
    start = end + 1;
  }
  return true;
}

bool parse_integer(const std::string &text, int64_t min, int64_t max, int64_t *out) {
  size_t at = 0;
  bool negative = false;
  // A leading '-' is taken only when min is negative; otherwise "-5" fails the digit check.
  if (min < 0 && !text.empty() && text[0] == '-') {
    negative = true;
    at = 1;
  }
  // At most 18 digits keeps the value below 10^18, so the loop cannot overflow int64_t; an empty
  // string or a lone "-" fails here.
  if (at == text.size() || text.size() - at > 18) return false;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (!is_digit(text[at])) return false;
    value = value * 10 + (text[at] - '0');
  }
  if (negative) value = -value;
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

bool parse_time(const std::string &text, int64_t *ms, std::string *error) {
  *error = "expected a time as ms since 1970 or YYYY-MM-DDTHH:MM[:SS[.fff]][Z|+HH:MM]";
  // Up to year 9999 in ms: 13 or 14 digits.
  constexpr int64_t kLatestMs = 253402300799999;
  // Digits only are read as milliseconds; anything else must match the calendar form.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
    return parse_integer(text, 0, kLatestMs, ms);

  size_t at = 0;
  int year, month, day, hour, minute, second = 0, millis = 0;
  if (!take_digits(text, &at, 4, &year) || !take_char(text, &at, '-') ||
      !take_digits(text, &at, 2, &month) || !take_char(text, &at, '-') ||
      !take_digits(text, &at, 2, &day))
    return false;
  if (!take_char(text, &at, 'T') && !take_char(text, &at, ' ')) return false;
  if (!take_digits(text, &at, 2, &hour) || !take_char(text, &at, ':') ||
      !take_digits(text, &at, 2, &minute))
    return false;
  if (take_char(text, &at, ':')) {
    if (!take_digits(text, &at, 2, &second)) return false;
    if (take_char(text, &at, '.')) {
      // One to three digits of fraction.
      size_t digits = 0;
      // Stops after three digits, so in ".1234" the '4' stays unread and then fails the zone check
      // below.
      while (at < text.size() && is_digit(text[at]) && digits < 3) {
        millis = millis * 10 + (text[at] - '0');
        ++at;
        ++digits;
      }
      if (digits == 0) return false;
      // Scales the fraction to milliseconds: ".5" gives 500, ".05" gives 50.
      for (; digits < 3; ++digits) millis *= 10;
    }
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return false;

  int64_t seconds;
  if (at == text.size()) {
    // Local time: the C library knows the zone's rules and its summer time.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether summer time applies on that date.
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    seconds = static_cast<int64_t>(t);
  } else {
    seconds = utc_seconds(year, month, day, hour, minute, second);
    if (!take_char(text, &at, 'Z')) {
      const char sign = text[at];
      if (sign != '+' && sign != '-') return false;
      ++at;
      int offset_hours, offset_minutes;
      if (!take_digits(text, &at, 2, &offset_hours)) return false;
      // The offset's colon is optional: "+0530" and "+05:30" both give 19800 seconds.
      take_char(text, &at, ':');
      if (!take_digits(text, &at, 2, &offset_minutes) || offset_hours > 23 || offset_minutes > 59)
        return false;
      const int offset = offset_hours * 3600 + offset_minutes * 60;
      // Local time is UTC plus the offset, so a '+' offset is subtracted: 12:00+02:00 is 10:00
      // UTC.
      seconds += sign == '+' ? -offset : offset;
    }
    if (at != text.size()) return false;
  }
  // Refuses times that fall before 1970 once the zone is applied, such as 1970-01-01T00:30+01:00.
  if (seconds < 0) return false;
  *ms = seconds * 1000 + millis;
  if (*ms > kLatestMs) return false;
  error->clear();
  return true;
}

ByteRange parse_range(const std::string &header, uint64_t size) {
  ByteRange range;
  if (header.empty()) return range;
  const std::string unit = "bytes=";
  // A header shorter than "bytes=" also fails this comparison and is ignored.
  if (header.compare(0, unit.size(), unit) != 0) return range;  // another unit: ignored
  const std::string byte_range = header.substr(unit.size());
  if (byte_range.find(',') != std::string::npos) return range;  // several ranges: the whole body
  // Every return from here until the end is a 416, because the unit matched but the range may
  // still be malformed.
  range.kind = RangeKind::kUnsatisfiable;
  const size_t dash = byte_range.find('-');
  if (dash == std::string::npos) return range;
  const std::string first_text = byte_range.substr(0, dash);
  const std::string last_text = byte_range.substr(dash + 1);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 2;
  int64_t first = 0, last = 0;
  if (first_text.empty()) {
    // The last N bytes.
    if (!parse_integer(last_text, 1, kMax, &last) || size == 0) return range;
    // A suffix longer than the body sends all of it: for size 1000, "bytes=-200" gives 800..999
    // and "bytes=-2000" gives 0..999.
    range.first = static_cast<uint64_t>(last) >= size ? 0 : size - static_cast<uint64_t>(last);
    range.last = size - 1;
  } else {
    if (!parse_integer(first_text, 0, kMax, &first)) return range;
    if (last_text.empty()) {
      // An open end means up to the last byte, clipped below.
      last = kMax;
    } else if (!parse_integer(last_text, 0, kMax, &last) || last < first) {
      return range;
    }
    // For size 1000, "bytes=1000-" is unsatisfiable and "bytes=500-" gives 500..999.
    if (static_cast<uint64_t>(first) >= size) return range;
    range.first = static_cast<uint64_t>(first);
    range.last = std::min<uint64_t>(static_cast<uint64_t>(last), size - 1);
  }
  range.kind = RangeKind::kPart;
  return range;
}

}  // namespace framewatch::web
