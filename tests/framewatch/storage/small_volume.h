// A small tmpfs volume mounted for one test, so that a full disk is real.
// Mounting needs root (or the capability); where it cannot be done the test
// says so and is skipped.
#ifndef FRAMEWATCH_TEST_SMALL_VOLUME_H
#define FRAMEWATCH_TEST_SMALL_VOLUME_H

#include <cstdint>
#include <string>

class SmallVolume {
 public:
  // Mounts a tmpfs of `bytes` on a fresh folder; mounted() tells whether it
  // worked and why_not() why it did not.
  explicit SmallVolume(int64_t bytes);
  ~SmallVolume();  // unmounts and removes the folder
  SmallVolume(const SmallVolume &) = delete;
  SmallVolume &operator=(const SmallVolume &) = delete;

  bool mounted() const { return mounted_; }
  const std::string &why_not() const { return why_not_; }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_not_;
};

// Fills the volume holding the folder `path` with a file of zeros in it
// until `leave` bytes are free (or fewer). Returns the file's path, empty
// when it cannot be written.
std::string fill_volume(const std::string &path, int64_t leave);

#endif
