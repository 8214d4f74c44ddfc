// Reading /proc/self/mountinfo and picking the mount that holds a path.
#include "volume_lookup.h"

namespace diskkind {
namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// Splits a line at spaces; mountinfo escapes the spaces inside its fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find(' ', start);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    // Only non-empty spans are kept, so a run of spaces gives no empty field: "a  b" splits into
    // two fields.
    if (stop > start) fields.push_back(line.substr(start, stop - start));
    start = stop + 1;
  }
  return fields;
}

// "major:minor" with both parts decimal.
bool parse_device(std::string_view text, unsigned int *major, unsigned int *minor) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto number = [](std::string_view digits, unsigned int *out) {
    // Nine digits at most keeps value * 10 from overflowing unsigned int, since 999999999 still
    // fits.
    if (digits.empty() || digits.size() > 9) return false;
    unsigned int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned int>(c - '0');
    }
    *out = value;
    return true;
  };
  return number(text.substr(0, colon), major) && number(text.substr(colon + 1), minor);
}

// Line layout: id parent major:minor root mount-point options [optional...] - type source
// super-options
std::optional<MountEntry> parse_line(std::string_view line) {
  const std::vector<std::string_view> fields = split_fields(line);
  // Fields 0 to 5 are fixed, and any number of optional fields may follow, so the "-" separator is
  // searched for from field 6 onward.
  constexpr size_t kSeparatorFrom = 6;
  size_t separator = kSeparatorFrom;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // The type must follow the separator; seven fields ending in "-" have no type and the line is
  // rejected.
  if (separator + 1 >= fields.size()) return std::nullopt;  // no separator or no type

  MountEntry entry;
  if (!parse_device(fields[2], &entry.major, &entry.minor)) return std::nullopt;
  entry.mount_point = decode_octal_escapes(fields[4]);
  // Only absolute mount points are accepted, which contains below relies on.
  if (entry.mount_point.empty() || entry.mount_point[0] != '/') return std::nullopt;
  entry.fs_type = decode_octal_escapes(fields[separator + 1]);
  if (separator + 2 < fields.size()) entry.source = decode_octal_escapes(fields[separator + 2]);
  return entry;
}

// The mount point is the path or one of its ancestor directories.
bool contains(std::string_view mount_point, std::string_view path) {
  // Root holds every absolute path. Any other mount point must match the whole path or be followed
  // by '/', so "/mnt" holds "/mnt/a" but not "/mnt2".
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  if (path.substr(0, mount_point.size()) != mount_point) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

std::string decode_octal_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // The check i + 3 < size makes sure all three digits exist; "\040" becomes 4 * 8 = 32, a
    // space.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) &&
        is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits can reach 0777 = 511, more than a byte holds; such a sequence is copied
      // unchanged.
      if (value <= 0xff) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    // A line that fails to parse is skipped rather than ending the whole read.
    if (std::optional<MountEntry> entry = parse_line(text.substr(start, stop - start))) {
      mounts.push_back(std::move(*entry));
    }
    start = stop + 1;
  }
  return mounts;
}

const MountEntry *find_mount(const std::vector<MountEntry> &mounts, unsigned int major,
                             unsigned int minor, std::string_view resolved_path) {
  auto longest = [&](bool same_device_only) -> const MountEntry * {
    const MountEntry *best = nullptr;
    for (const MountEntry &m : mounts) {
      if (same_device_only && (m.major != major || m.minor != minor)) continue;
      if (!contains(m.mount_point, resolved_path)) continue;
      // With >=, a later entry of equal length replaces an earlier one, so of two mounts at the
      // same point the one listed last wins.
      if (best == nullptr || m.mount_point.size() >= best->mount_point.size()) best = &m;
    }
    return best;
  };
  // A mount on the same device as the path is preferred; any containing mount is used only when no
  // device numbers match.
  if (const MountEntry *m = longest(true)) return m;
  return longest(false);
}

}  // namespace diskkind
