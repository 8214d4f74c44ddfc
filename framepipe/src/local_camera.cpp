// Local cameras: listing through camlink and resolving "device:" sources.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "internal.h"

namespace {

constexpr char kDevicePrefix[] = "device:";
constexpr int32_t kNthOfNameBase = 1000;

// The number after "device:" as atoi reads it, held to the int32 range
// instead of overflowing.
int32_t device_number(const char *text) {
  const long value = strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool has_name(const char *const *names, int32_t index, const char *name) {
  return names[index] != nullptr && strcmp(names[index], name) == 0;
}

// Number k >= 1000: the (k - 1000)-th camera of that name, counting from 0.
int32_t nth_camera_named(const char *const *names, int32_t count, const char *name, int32_t nth) {
  for (int32_t index = 0; index < count; ++index) {
    if (!has_name(names, index, name)) continue;
    if (nth == 0) return index;
    --nth;
  }
  return -1;
}

// Smaller numbers: that camera when it has the name, else the first that has.
int32_t camera_by_number_or_name(const char *const *names, int32_t count, const char *name,
                                 int32_t number) {
  if (number >= 0 && number < count && has_name(names, number, name)) return number;
  for (int32_t index = 0; index < count; ++index)
    if (has_name(names, index, name)) return index;
  return -1;
}

}  // namespace

extern "C" {

// `source` resolved against `count` camera names (null names match nothing).
FRAMEPIPE_LOCAL int32_t find_camera_in_list(const char *source, int32_t count,
                                            const char *const *names, LogCallback log) {
  const size_t prefix_length = strlen(kDevicePrefix);
  const bool is_device = source != nullptr && strncmp(source, kDevicePrefix, prefix_length) == 0;
  const char *after_prefix = is_device ? source + prefix_length : "";
  const int32_t number = device_number(after_prefix);
  const char *colon = strchr(after_prefix, ':');
  const char *name = colon != nullptr ? colon + 1 : "";
  int32_t found = -1;
  if (*name != '\0') {
    found = number >= kNthOfNameBase ? nth_camera_named(names, count, name, number - kNthOfNameBase)
                                     : camera_by_number_or_name(names, count, name, number);
  }
  if (found < 0) log_err(log, "Failed to find device: %s", name);
  return found;
}

int32_t find_local_camera(const char *source, LogCallback log) {
  const int32_t count = get_local_camera_count();
  std::vector<const char *> names;
  names.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int32_t index = 0; index < count; ++index) names.push_back(get_local_camera_name(index));
  return find_camera_in_list(source, count, names.data(), log);
}

int32_t get_local_camera_count(void) { return clkListDevices(); }

const char *get_local_camera_name(int32_t index) { return clkGetDeviceName(index); }
}
