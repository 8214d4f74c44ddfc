/*
 * Parses command-line times. A string of up to 16 digits is taken as ms since 1970. Otherwise a
 * date, then optional hours and minutes, optional seconds with a fraction, and an optional offset
 * are scanned piece by piece with sscanf, checking how many characters each piece used. The result
 * is converted with timegm minus the offset, or with mktime in local time when no offset is given.
 */
#include "storage/wall_time.h"

#include <chrono>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace framewatch {

namespace {

bool all_digits(const std::string &text) {
  // The 16-digit limit keeps std::stoll within range.
  if (text.empty() || text.size() > 16) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Reads "+HH:MM", "-HH:MM", "+HHMM" or "Z" into seconds east of UTC.
bool read_offset(const std::string &text, long *seconds) {
  if (text == "Z") {
    *seconds = 0;
    return true;
  }
  int hours = 0, minutes = 0, used = 0;
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return false;
  // "+01:00" matches the first format. For "+0100" the first scan stops at the missing colon with
  // one field, so the second reads 01 and 00 and used is 4.
  if (std::sscanf(text.c_str() + 1, "%2d:%2d%n", &hours, &minutes, &used) != 2 &&
      std::sscanf(text.c_str() + 1, "%2d%2d%n", &hours, &minutes, &used) != 2)
    return false;
  // used + 1 must equal the length, so trailing text is refused.
  if (used + 1 != static_cast<int>(text.size()) || hours > 23 || minutes > 59) return false;
  *seconds = (text[0] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
  return true;
}

}  // namespace

bool parse_wall_time(const std::string &text, int64_t *ms, std::string *error) {
  if (all_digits(text)) {
    *ms = std::stoll(text);
    return true;
  }
  const std::string fault =
      "\"" + text + "\" is not a time (ms since 1970, or local time as 2024-03-05T14:30:00)";
  std::tm fields{};
  int used = 0;
  // used must be 10, so "2024-3-5" (8 characters) is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &used) != 3 ||
      used != 10) {
    *error = fault;
    return false;
  }
  size_t at = 10;
  double seconds = 0;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    int more = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &fields.tm_hour, &fields.tm_min, &more) !=
            2 ||
        more != 5) {
      *error = fault;
      return false;
    }
    at += 1 + 5;
    if (at < text.size() && text[at] == ':') {
      int length = 0;
      // Seconds need at least two characters, starting with a digit. Values up to 60.999 are
      // accepted, which allows a leap second.
      if (std::sscanf(text.c_str() + at + 1, "%lf%n", &seconds, &length) != 1 || length < 2 ||
          !std::isdigit(static_cast<unsigned char>(text[at + 1])) || seconds >= 61) {
        *error = fault;
        return false;
      }
      at += 1 + static_cast<size_t>(length);
    }
  }
  long offset = 0;
  const bool has_offset = at < text.size();
  if (has_offset && !read_offset(text.substr(at), &offset)) {
    *error = fault;
    return false;
  }
  if (fields.tm_mon < 1 || fields.tm_mon > 12 || fields.tm_mday < 1 || fields.tm_mday > 31 ||
      fields.tm_hour > 23 || fields.tm_min > 59) {
    *error = fault;
    return false;
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  // -1 lets mktime decide whether daylight saving applies.
  fields.tm_isdst = -1;
  const auto whole = static_cast<int64_t>(seconds);
  fields.tm_sec = static_cast<int>(whole);
  // timegm reads the fields as UTC and subtracting the offset moves them: with "+01:00" the offset
  // is 3600, one hour earlier.
  const std::time_t base = has_offset ? timegm(&fields) - offset : std::mktime(&fields);
  if (base == static_cast<std::time_t>(-1)) {
    *error = fault;
    return false;
  }
  *ms = static_cast<int64_t>(base) * 1000 + static_cast<int64_t>((seconds - whole) * 1000 + 0.5);
  return true;
}

int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace framewatch
