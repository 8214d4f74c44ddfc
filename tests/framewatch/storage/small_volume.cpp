/*
 * Mounts a size-limited tmpfs on a fresh temporary folder for one test and undoes both in the
 * destructor. When either step fails, the reason is kept in why_not_. fill_volume writes zeros
 * into a volume until only the asked-for room is left.
 */
#include "small_volume.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

SmallVolume::SmallVolume(int64_t bytes) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "framewatch-volume-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    why_not_ = std::string("cannot make a folder: ") + std::strerror(errno);
    return;
  }
  path_ = buffer.data();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallVolume::~SmallVolume() {
  // MNT_DETACH unmounts even while files are still open; the folder is removed afterwards, and
  // only if mkdtemp made it.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) rmdir(path_.c_str());
}

std::string fill_volume(const std::string &path, int64_t leave) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return "";
  const int64_t free_bytes =
      static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  // Asking to leave more than is free writes an empty file rather than using a negative size.
  const int64_t size = std::max<int64_t>(0, free_bytes - leave);
  const std::string file = path + "/filler-" + std::to_string(size);
  std::ofstream out(file, std::ios::binary);
  const std::vector<char> zeros(1 << 16, 0);
  for (int64_t written = 0; written < size;) {
    const int64_t part = std::min<int64_t>(size - written, static_cast<int64_t>(zeros.size()));
    out.write(zeros.data(), part);
    written += part;
  }
  out.close();
  return out ? file : "";
}
