// A temporary directory for one test, removed with its contents afterwards.
#ifndef TESTS_DISKKIND_TEMP_DIR_H
#define TESTS_DISKKIND_TEMP_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
 public:
  explicit TempDir(const std::string &parent = std::filesystem::temp_directory_path().string()) {
    std::string pattern = parent + "/diskkind-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }

  // Creates a directory (and its parents) under this one; returns its path.
  std::string make_dir(const std::string &relative) const {
    const std::string full = path_ + "/" + relative;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::string path_;
};

#endif
