// A volume's name: its label from the by-label directory, else its mount point.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

#include "volume_lookup.h"

namespace diskkind {
namespace {

// Accepts either letter case; -1 for any other character makes decode_hex_escapes keep the
// backslash as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct DirCloser {
  void operator()(DIR *d) const { closedir(d); }
};

// The link is the mount's block device, or leads to the same file as its source.
bool names_device_of(const std::string &link, const MountEntry &mount,
                     const std::optional<std::string> &real_source) {
  // stat follows the by-label symbolic link, so st describes the device node it points to.
  struct stat st;
  if (stat(link.c_str(), &st) != 0) return false;
  // makedev rebuilds the mount's major:minor from mountinfo so it can be compared with the node's
  // st_rdev.
  if (S_ISBLK(st.st_mode) && st.st_rdev == makedev(mount.major, mount.minor)) return true;
  // When real_source is empty this is false. When it is set, a link that cannot be resolved gives
  // nothing, which never equals it.
  return real_source && real_path(link.c_str()) == real_source;
}

std::string last_component(const std::string &mount_point) {
  // "/" stays "/", a mount point with no slash is kept whole, and "/media/usb disk" gives "usb
  // disk".
  const size_t slash = mount_point.find_last_of('/');
  if (mount_point == "/" || slash == std::string::npos) return mount_point;
  return mount_point.substr(slash + 1);
}

}  // namespace

std::string decode_hex_escapes(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    // The check i + 3 < size means all four bytes of "\xNN" are present. For "My\x20Disk" this
    // yields "My Disk"; i += 3 plus the loop's ++i skips the whole escape.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const int high = hex_value(name[i + 2]), low = hex_value(name[i + 3]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

std::optional<std::string> find_label(const std::string &by_label_dir, const MountEntry &mount) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(by_label_dir.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::string> real_source;
  // Only absolute sources are resolved. A source such as "tmpfs" or "server:/export" leaves
  // real_source empty, so only a device-number match can find a label.
  if (!mount.source.empty() && mount.source[0] == '/')
    real_source = real_path(mount.source.c_str());

  // The first matching entry in readdir's order gives the label.
  while (const dirent *entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names_device_of(by_label_dir + "/" + name, mount, real_source)) {
      return decode_hex_escapes(name);
    }
  }
  return std::nullopt;
}

std::string volume_name(const MountEntry &mount, const std::string &by_label_dir) {
  const std::optional<std::string> label = find_label(by_label_dir, mount);
  // An empty label falls back to the mount point's name. to_valid_utf8 is applied because decoded
  // \xNN bytes need not form valid UTF-8.
  return to_valid_utf8(label && !label->empty() ? *label : last_component(mount.mount_point));
}

}  // namespace diskkind
