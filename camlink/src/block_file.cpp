// The block file shared with a camera server: made in a private directory,
// backed by reserved storage, mapped once.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "camlink_internal.h"

namespace camlink {

namespace {

// Memory-backed file systems first: frames then never reach a disk.
constexpr const char *kTemporaryRoots[] = {"/dev/shm", "/tmp"};

bool make_private_directory(const char *root, std::string *directory) {
  std::string pattern = std::string(root) + "/camlink-" + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return false;  // created with mode 0700
  *directory = pattern;
  return true;
}

// The file, its storage reserved so that touching the mapping can never fault
// for want of space, and mapped; the descriptor is not kept.
bool make_mapped_file(BlockFile *block, int *error_number) {
  std::string pattern = block->directory + "/block-XXXXXX";
  const int fd = mkostemp(&pattern[0], O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    *error_number = errno;
    return false;
  }
  block->path = pattern;
  const int reserve_status = posix_fallocate(fd, 0, static_cast<off_t>(CGD_BLOCK_SIZE));
  void *data = MAP_FAILED;
  if (reserve_status == 0) {
    data = mmap(nullptr, CGD_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    *error_number = errno;
  } else {
    *error_number = reserve_status;
  }
  close(fd);
  if (data == MAP_FAILED) return false;
  block->data = static_cast<uint8_t *>(data);
  return true;
}

}  // namespace

bool create_block_file(BlockFile *block, std::string *error) {
  int error_number = 0;
  for (const char *root : kTemporaryRoots) {
    if (!make_private_directory(root, &block->directory)) {
      error_number = errno;
      continue;
    }
    if (make_mapped_file(block, &error_number)) return true;
    release_block_file(block);
  }
  *error = strerror(error_number);
  return false;
}

void remove_block_names(BlockFile *block) {
  if (!block->path.empty()) {
    unlink(block->path.c_str());  // usually gone already: the server removes it
    block->path.clear();
  }
  if (!block->directory.empty()) {
    rmdir(block->directory.c_str());
    block->directory.clear();
  }
}

void release_block_file(BlockFile *block) {
  if (block->data != nullptr) {
    munmap(block->data, CGD_BLOCK_SIZE);
    block->data = nullptr;
  }
  remove_block_names(block);
}

}  // namespace camlink
