/*
 * Reads operator-written sizes into a ByteLimit, turns a limit into bytes for a given volume, and
 * formats byte counts for display. parse_byte_limit splits the leading digits and dots from the
 * unit text. A "%" unit becomes a share; any other unit is scaled by unit_factor.
 * resolve_byte_limit then uses the byte count when one is set, else the share.
 */
#include "storage/byte_size.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace framewatch {

namespace {

// The unit's factor, or 0 when `unit` is not one.
double unit_factor(std::string unit) {
  // After uppercasing, "kib" becomes "K" and "MB" becomes "M"; a bare "B" or an empty unit means
  // factor 1.
  for (char &c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() == 3 && unit.compare(1, 2, "IB") == 0) unit.resize(1);
  if (unit.size() == 2 && unit[1] == 'B') unit.resize(1);
  if (unit.empty() || unit == "B") return 1;
  const std::string units = "KMGT";
  const size_t power = units.find(unit);
  // The size check is needed because find would also match a substring such as "KM"; "G" gives
  // power 2, so 1024^3.
  if (unit.size() != 1 || power == std::string::npos) return 0;
  return std::pow(1024.0, static_cast<double>(power + 1));
}

}  // namespace

bool parse_byte_limit(const std::string &text, bool allow_percent, ByteLimit *limit,
                      std::string *error) {
  const std::string shown = "\"" + text + "\"";
  size_t end = 0;
  // A sign is not scanned, so "-5M" leaves an empty number and is rejected.
  while (end < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
    ++end;
  std::string number = text.substr(0, end);
  std::string unit = text.substr(end);
  while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  char *number_end = nullptr;
  const double value = std::strtod(number.c_str(), &number_end);
  // strtod must consume the whole number, so "1.2.3" fails here.
  if (number.empty() || number_end != number.c_str() + number.size() || !std::isfinite(value)) {
    *error = shown + " is not a size (say 500M, 2G or a number of bytes)";
    return false;
  }
  if (unit == "%") {
    if (!allow_percent) {
      *error = shown + ": a share of the volume is not allowed here";
      return false;
    }
    if (value <= 0 || value > 100) {
      *error = shown + ": the share must lie above 0% and at most 100%";
      return false;
    }
    limit->bytes = -1;
    limit->percent = value;
    return true;
  }
  const double factor = unit_factor(unit);
  if (factor == 0) {
    *error = shown + " has an unknown unit (use K, M, G or T)";
    return false;
  }
  if (factor == 1 && number.find('.') != std::string::npos) {
    *error = shown + ": a number of bytes is whole";
    return false;
  }
  const double bytes = std::floor(value * factor);
  // 9.0e18 lies below the int64 maximum, so the cast below stays in range.
  if (bytes > 9.0e18) {
    *error = shown + " is too large";
    return false;
  }
  limit->bytes = static_cast<int64_t>(bytes);
  limit->percent = -1;
  return true;
}

int64_t resolve_byte_limit(const ByteLimit &limit, int64_t volume_bytes) {
  if (limit.bytes >= 0) return limit.bytes;
  if (limit.percent < 0 || volume_bytes < 0) return -1;
  // Rounds up: 5% of 1001 bytes is 50.05, giving 51.
  return static_cast<int64_t>(std::ceil(static_cast<double>(volume_bytes) * limit.percent / 100.0));
}

std::string format_bytes(int64_t bytes) {
  const char *units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // Stops at TB; 2048 becomes "2.0 KB", and a negative count is scaled by its magnitude.
  while (std::fabs(value) >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace framewatch
