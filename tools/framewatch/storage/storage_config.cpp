/*
 * Reads the JSON "storage" section into a StorageConfig and turns it into a RetentionPolicy for
 * one volume. SectionReader checks key names, types and ranges, and records the place and text of
 * the first fault; every check returns false then, so the && chains stop there. The result is
 * built in a local copy and moved into *config only when every key passed. Each camera override
 * starts from the shared limits, so its missing keys inherit them. retention_policy converts hours
 * to ms and resolves byte limits against the volume's total size.
 */
#include "storage/storage_config.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace framewatch {

namespace {

using nlohmann::json;

constexpr double kHourMs = 3600.0 * 1000.0;
// One hundred years in hours, the largest age accepted.
constexpr double kLongestAgeH = 24.0 * 365 * 100;

// One section's reader: the first fault it meets is kept.
class SectionReader {
 public:
  SectionReader(std::string *place, std::string *fault) : place_(place), fault_(fault) {}

  // Returns false so a caller can write return fail(...).
  bool fail(const std::string &place, const std::string &fault) {
    *place_ = place;
    *fault_ = fault;
    return false;
  }

  // Any key outside `known` is a fault, and so is a value that is not an object.
  bool keys(const json &object, const std::string &place,
            std::initializer_list<const char *> known) {
    if (!object.is_object()) return fail(place, "expected an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool found = false;
      for (const char *key : known) found = found || it.key() == key;
      if (!found) return fail(place, "unknown key \"" + it.key() + "\"");
    }
    return true;
  }

  // A number in [low, high]; absent leaves *out.
  bool number(const json &object, const std::string &place, const char *key, double low,
              double high, double *out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    // The bounds are inclusive. Example: segment_s 5 fails with "expected a number from 10 to 900"
    // at "storage.segment_s".
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < low ||
        it->get<double>() > high) {
      char text[96];
      std::snprintf(text, sizeof text, "expected a number from %g to %g", low, high);
      return fail(place + "." + key, text);
    }
    *out = it->get<double>();
    return true;
  }

  bool text(const json &object, const std::string &place, const char *key, std::string *out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string() || it->get<std::string>().empty())
      return fail(place + "." + key, "expected a non-empty string");
    *out = it->get<std::string>();
    return true;
  }

  // A size: a whole number of bytes, or text such as "500M" (or "5%").
  bool size(const json &object, const std::string &place, const char *key, bool allow_percent,
            ByteLimit *out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    std::string error;
    // Only unsigned integers are taken as a byte count, capped at INT64_MAX; a negative or
    // fractional number falls through to the type fault below. percent -1 marks the byte form.
    if (it->is_number_unsigned()) {
      out->bytes = static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
      out->percent = -1;
      return true;
    }
    if (!it->is_string())
      return fail(place + "." + key, "expected a number of bytes or a size such as \"500M\"");
    // Text is handed to parse_byte_limit, which takes a share only when allow_percent is set.
    if (!parse_byte_limit(it->get<std::string>(), allow_percent, out, &error))
      return fail(place + "." + key, error);
    return true;
  }

  bool limits(const json &object, const std::string &place, StorageLimits *out) {
    return number(object, place, "max_age_h", 0, kLongestAgeH, &out->max_age_h) &&
           number(object, place, "event_max_age_h", 0, kLongestAgeH, &out->event_max_age_h) &&
           size(object, place, "max_bytes", false, &out->max_bytes);
  }

 private:
  std::string *place_;
  std::string *fault_;
};

std::string relative_to(const std::string &folder, const std::string &path) {
  // Empty and absolute paths stay as they are; `folder` is expected to end in '/'.
  return path.empty() || path[0] == '/' ? path : folder + path;
}

int64_t hours_ms(double hours) {
  // A negative value (not given) becomes -1. Example: 1.5 h gives 5400000 ms.
  return hours < 0 ? -1 : static_cast<int64_t>(std::llround(hours * kHourMs));
}

RetentionLimits retention_limits(const StorageLimits &limits, const VolumeSpace &space) {
  RetentionLimits out;
  out.max_age_ms = hours_ms(limits.max_age_h);
  out.event_max_age_ms = hours_ms(limits.event_max_age_h);
  out.max_bytes = resolve_byte_limit(limits.max_bytes, space.total_bytes);
  return out;
}

}  // namespace

bool read_storage_config(const json &section, const std::string &folder,
                         const std::vector<std::string> &cameras, StorageConfig *config,
                         std::string *place, std::string *fault) {
  SectionReader reader(place, fault);
  const std::string at = "storage";
  if (!reader.keys(section, at,
                   {"path", "segment_s", "max_age_h", "max_bytes", "min_free_bytes",
                    "event_max_age_h", "database", "cameras"}))
    return false;
  StorageConfig out;
  // Starts from the default 60000 ms, so an absent segment_s keeps 60 s.
  double segment_s = static_cast<double>(out.segment_ms) / 1000;
  if (!reader.text(section, at, "path", &out.path) ||
      !reader.text(section, at, "database", &out.database) ||
      !reader.number(section, at, "segment_s", 10, 900, &segment_s) ||
      !reader.limits(section, at, &out.limits) ||
      !reader.size(section, at, "max_bytes", false, &out.max_bytes) ||
      !reader.size(section, at, "min_free_bytes", true, &out.min_free_bytes))
    return false;
  // A camera's own max_bytes is read by limits(); the shared one is the total.
  out.limits.max_bytes = ByteLimit{};
  // Rounded to whole ms: 12.5 s gives 12500.
  out.segment_ms = static_cast<int64_t>(std::llround(segment_s * 1000));
  out.path = relative_to(folder, out.path);
  if (!out.database.empty())
    out.database = relative_to(out.path.empty() ? folder : out.path + "/", out.database);
  auto overrides = section.find("cameras");
  if (overrides != section.end()) {
    if (!overrides->is_object()) return reader.fail(at + ".cameras", "expected an object");
    for (auto it = overrides->begin(); it != overrides->end(); ++it) {
      const std::string here = at + ".cameras." + it.key();
      bool known = false;
      for (const std::string &camera : cameras) known = known || camera == it.key();
      // Override keys must name a camera from `cameras`.
      if (!known) return reader.fail(here, "no camera is named \"" + it.key() + "\"");
      // A copy of the shared limits, whose max_bytes was cleared above, so a camera gets a byte
      // limit only when it names its own.
      StorageLimits limits = out.limits;
      if (!reader.keys(*it, here, {"max_age_h", "max_bytes", "event_max_age_h"}) ||
          !reader.limits(*it, here, &limits))
        return false;
      out.cameras[it.key()] = limits;
    }
  }
  *config = std::move(out);
  return true;
}

RetentionPolicy retention_policy(const StorageConfig &config, const VolumeSpace &space) {
  RetentionPolicy policy;
  policy.defaults = retention_limits(config.limits, space);
  for (const auto &camera : config.cameras)
    policy.cameras[camera.first] = retention_limits(camera.second, space);
  policy.max_bytes = resolve_byte_limit(config.max_bytes, space.total_bytes);
  policy.min_free_bytes = resolve_byte_limit(config.min_free_bytes, space.total_bytes);
  // The share is kept as written, next to the resolved byte count.
  policy.min_free_percent = config.min_free_bytes.percent;
  return policy;
}

}  // namespace framewatch
