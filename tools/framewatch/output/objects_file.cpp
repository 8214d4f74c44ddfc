/*
 * Creates the objects file and appends lines to it, each flushed at once. A failed creation or
 * write is reported on the console with the stored prefix and path, and a failed write drops the
 * handle so that later writes do nothing.
 */
#include "output/objects_file.h"

#include <cerrno>
#include <cstring>

#include "output/console.h"

namespace framewatch {

bool ObjectsFile::open(const std::string &path, const std::string &prefix) {
  path_ = path;
  prefix_ = prefix;
  file_.reset(std::fopen(path.c_str(), "w"));
  if (!file_) {
    console_message(prefix + "cannot create the objects file " + path + ": " +
                    std::strerror(errno));
    return false;
  }
  return true;
}

void ObjectsFile::write(const std::string &line) {
  if (!file_) return;
  // The && chain stops at the first failing step, so the errno in the message comes from that
  // step.
  const bool written = std::fwrite(line.data(), 1, line.size(), file_.get()) == line.size() &&
                       std::fputc('\n', file_.get()) != EOF && std::fflush(file_.get()) == 0;
  if (written) return;
  console_message(prefix_ + "cannot write the objects file " + path_ + ": " + std::strerror(errno) +
                  "; no more objects are written");
  file_.reset();
}

}  // namespace framewatch
