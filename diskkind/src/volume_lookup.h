// Internal: mapping a path to its mounted file system on Linux, from the text
// of /proc/self/mountinfo and the /dev/disk/by-label directory. Kept apart
// from the exported functions so that it can be run on fixture text.
#ifndef DISKKIND_VOLUME_LOOKUP_H
#define DISKKIND_VOLUME_LOOKUP_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diskkind {

// One line of mountinfo, with escapes decoded.
struct MountEntry {
  unsigned int major = 0;
  unsigned int minor = 0;
  std::string mount_point;
  std::string fs_type;
  std::string source;
};

// The absolute path of an existing file with no symbolic links or dot
// components (realpath), or nothing.
std::optional<std::string> real_path(const char *path);

// Decodes mountinfo's octal escapes (\040 space, \011 tab, \012 newline,
// \134 backslash); anything else is kept as it stands.
std::string decode_octal_escapes(std::string_view field);

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount holding resolved_path (absolute, no symbolic links): among the
// mounts of the given device, the one with the longest mount point that
// contains the path, the later line on a tie. When no mount of the device
// contains the path (file systems whose files report another device number
// than their mount, such as btrfs subvolumes), the longest containing mount
// point of any device. Null when nothing contains the path.
const MountEntry *find_mount(const std::vector<MountEntry> &mounts, unsigned int major,
                             unsigned int minor, std::string_view resolved_path);

// Decodes the \xNN escapes udev uses in by-label link names.
std::string decode_hex_escapes(std::string_view name);

// The label of the mount's device: the decoded name of the entry of
// by_label_dir that is the mount's block device or resolves to its source.
std::optional<std::string> find_label(const std::string &by_label_dir, const MountEntry &mount);

// The volume's name: its label, else the last component of its mount point
// ("/" for the root), always valid UTF-8.
std::string volume_name(const MountEntry &mount, const std::string &by_label_dir);

// Whether a mountinfo file-system type is a network file system.
bool is_remote_fs_type(std::string_view fs_type);

// The bytes as valid UTF-8: every byte that does not start a well-formed
// sequence is replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

struct Volume {
  std::string name;
  bool remote = false;
};

// The volume holding path, which must exist, given the mountinfo text and the
// by-label directory to consult.
std::optional<Volume> locate_volume(const char *path, std::string_view mountinfo_text,
                                    const std::string &by_label_dir);

// The same on this system: /proc/self/mountinfo and /dev/disk/by-label.
std::optional<Volume> locate_volume_on_system(const char *path);

}  // namespace diskkind

#endif
