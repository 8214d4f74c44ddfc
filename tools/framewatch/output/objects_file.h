// The objects file: one line of JSON per analysed frame with every object
// that counts, for people who plot, count or evaluate what was seen.
#ifndef FRAMEWATCH_OBJECTS_FILE_H
#define FRAMEWATCH_OBJECTS_FILE_H

#include <cstdio>
#include <memory>
#include <string>

namespace framewatch {

class ObjectsFile {
 public:
  // Creates (or empties) the file at `path`. False, with a message on the
  // console starting with `prefix`, when it cannot be created; the object is
  // then closed.
  bool open(const std::string &path, const std::string &prefix);

  // Appends `line` and a line feed, flushed so that a reader can follow the
  // file. Nothing when closed. After a failed write it says so once on the
  // console, closes the file and writes no more.
  void write(const std::string &line);

  bool is_open() const { return file_ != nullptr; }

 private:
  struct Closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
  };

  std::string path_;
  std::string prefix_;
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace framewatch

#endif
