// From a path to its volume: resolve it, find its mount, name and classify it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "volume_lookup.h"

namespace diskkind {
namespace {

// Network file systems as mountinfo names their types.
constexpr std::string_view kRemoteFsTypes[] = {
    "nfs",        "nfs4",   "cifs", "smb3",           "smbfs",     "ncpfs",          "sshfs",
    "fuse.sshfs", "9p",     "ceph", "fuse.ceph-fuse", "glusterfs", "fuse.glusterfs", "afs",
    "davfs",      "lustre", "coda",
};

// realpath called with a null buffer returns memory from malloc, so the unique_ptr in real_path
// releases it with free rather than delete.
struct FreeDeleter {
  void operator()(char *p) const { std::free(p); }
};

// Whole contents of a file that reports no size (files under /proc).
std::optional<std::string> read_whole_file(const char *path) {
  // O_CLOEXEC keeps the descriptor from passing into programs this process starts with exec.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    // Reading continues until read returns 0 (end of file). A read interrupted by a signal (EINTR)
    // is retried; any other error closes the file and yields nothing.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      if (n == 0) return text;
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::string> real_path(const char *path) {
  // An empty path is refused here rather than handed to realpath.
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::unique_ptr<char, FreeDeleter> real(realpath(path, nullptr));
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool is_remote_fs_type(std::string_view fs_type) {
  for (std::string_view remote : kRemoteFsTypes) {
    if (fs_type == remote) return true;
  }
  return false;
}

std::optional<Volume> locate_volume(const char *path, std::string_view mountinfo_text,
                                    const std::string &by_label_dir) {
  const std::optional<std::string> real = real_path(path);
  if (!real) return std::nullopt;
  struct stat st;
  // stat is run on the resolved path, so st_dev belongs to the file itself; its major and minor
  // numbers are compared with mountinfo's device field.
  if (stat(real->c_str(), &st) != 0) return std::nullopt;

  const std::vector<MountEntry> mounts = parse_mountinfo(mountinfo_text);
  const MountEntry *mount = find_mount(mounts, major(st.st_dev), minor(st.st_dev), *real);
  if (mount == nullptr) return std::nullopt;
  // The remote flag needs an exact type match: "fuse.sshfs" counts as remote, but any FUSE type
  // not listed, such as "fuse.foo", does not.
  return Volume{volume_name(*mount, by_label_dir), is_remote_fs_type(mount->fs_type)};
}

std::optional<Volume> locate_volume_on_system(const char *path) {
  // Files under /proc report a size of 0, so the text is read in chunks until end of file.
  const std::optional<std::string> mountinfo = read_whole_file("/proc/self/mountinfo");
  if (!mountinfo) return std::nullopt;
  return locate_volume(path, *mountinfo, "/dev/disk/by-label");
}

}  // namespace diskkind
