// Reading a file picture by picture for analysis (alloc_file_reader /
// read_file_picture / free_file_reader). The library reuses one picture
// buffer for every read, so each picture handed to Python is a copy.
#include <framepipe.h>

#include <cstring>
#include <mutex>

#include "binding.h"

namespace wlpy {
namespace {

class FootageHandle {
 public:
  FootageHandle(const std::string &path, int32_t width, int32_t height, int32_t every,
                int64_t start_ms, int64_t end_ms) {
    if (width < 1 || height < 1 || width > 8192 || height > 8192)
      throw py::value_error("width and height: expected 1 to 8192 pixels, got " +
                            std::to_string(width) + " x " + std::to_string(height));
    if (every < 1) throw py::value_error("every: expected 1 or more");
    if (start_ms < 0 || end_ms < -1 || (end_ms >= 0 && end_ms < start_ms))
      throw py::value_error("start_ms, end_ms: expected 0 <= start_ms <= end_ms, or end_ms -1");
    py::gil_scoped_release unlocked;
    FailureCapture capture;
    reader_ = alloc_file_reader(path.c_str(), width, height, every, start_ms, end_ms, forward_log);
    if (!reader_) throw Failure(capture.message("the file could not be opened"));
  }

  // A lock that cannot be taken here (the process is ending) leaves the
  // reader to the process's end rather than throwing out of a destructor.
  ~FootageHandle() {
    try {
      close();
    } catch (...) {
    }
  }

  FootageHandle(const FootageHandle &) = delete;
  FootageHandle &operator=(const FootageHandle &) = delete;

  void close() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    free_file_reader(&reader_);
  }

  bool closed() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    return reader_ == nullptr;
  }

  // (picture copy, time_ms, index), or None at the end.
  py::object next() {
    py::array_t<uint8_t> copy;
    FilePicture picture{};
    int32_t result = 0;
    std::string failure;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!reader_) throw py::value_error("the footage is closed");
      FailureCapture capture;
      result = read_file_picture(reader_, &picture);
      if (result < 0) failure = capture.message("the file could not be read");
      if (result == 1) {
        // Copied under the lock: the buffer belongs to the reader until the next read.
        py::gil_scoped_acquire gil;
        copy = py::array_t<uint8_t>(
            {py::ssize_t{picture.height}, py::ssize_t{picture.width}, py::ssize_t{3}});
        std::memcpy(copy.mutable_data(), picture.picture,
                    static_cast<size_t>(picture.width) * picture.height * 3);
      }
    }
    if (result < 0) throw Failure(failure);
    if (result == 0) return py::none();
    return py::make_tuple(copy, picture.time_ms, picture.index);
  }

  py::dict info() {
    py::dict d;
    FileReader snapshot{};
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!reader_) throw py::value_error("the footage is closed");
      snapshot = *reader_;
    }
    d["size"] = py::make_tuple(snapshot.width, snapshot.height);
    d["source_size"] = py::make_tuple(snapshot.source_width, snapshot.source_height);
    d["duration_ms"] =
        snapshot.duration_ms < 0 ? py::object(py::none()) : py::int_(snapshot.duration_ms);
    d["frame_count"] =
        snapshot.frame_count < 0 ? py::object(py::none()) : py::int_(snapshot.frame_count);
    d["frame_rate"] =
        snapshot.frame_rate > 0 ? py::object(py::float_(snapshot.frame_rate)) : py::none();
    d["start_wall_ms"] =
        snapshot.start_wall_ms < 0 ? py::object(py::none()) : py::int_(snapshot.start_wall_ms);
    return d;
  }

 private:
  std::mutex mutex_;  // one read at a time; close() waits for a read in progress
  FileReader *reader_ = nullptr;
};

}  // namespace

void bind_footage(py::module_ &m) {
  py::class_<FootageHandle>(m, "_Footage")
      .def(py::init<const std::string &, int32_t, int32_t, int32_t, int64_t, int64_t>(),
           py::arg("path"), py::arg("width"), py::arg("height"), py::arg("every"),
           py::arg("start_ms"), py::arg("end_ms"))
      .def("next", &FootageHandle::next)
      .def("info", &FootageHandle::info)
      .def("close", &FootageHandle::close)
      .def_property_readonly("closed", &FootageHandle::closed);
}

}  // namespace wlpy
