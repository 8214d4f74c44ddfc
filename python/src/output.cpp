// Encoding host pictures into a file (alloc_output_data /
// encode_and_write_rgb / free_output_data) and cutting clips.
#include <framepipe.h>

#include <climits>
#include <mutex>
#include <optional>

#include "binding.h"

namespace wlpy {
namespace {

// Wraps one encoder output from alloc_output_data. encode, close and closed all take mutex_ and
// call the library with the GIL released, so other Python threads keep running while a picture is
// encoded.
class OutputHandle {
 public:
  OutputHandle(const std::string &path, int32_t width, int32_t height) {
    // Both sides must lie in 2..8192: 1920 x 1080 passes, while 1 x 1080 raises ValueError before
    // any file is opened.
    if (width < 2 || height < 2 || width > 8192 || height > 8192)
      throw py::value_error("width and height: expected 2 to 8192 pixels, got " +
                            std::to_string(width) + " x " + std::to_string(height));
    py::gil_scoped_release unlocked;
    FailureCapture capture;
    // The capture collects what the library logs through forward_log, so a null result becomes a
    // Failure that carries that message.
    output_ = alloc_output_data(path.c_str(), width, height, forward_log);
    if (!output_) throw Failure(capture.message("the output could not be opened"));
  }

  ~OutputHandle() {
    try {
      // close() takes the mutex, so a destructor that runs while another thread is encoding waits
      // for that picture to finish.
      close();
    } catch (...) {
      // Closing never raises past the destructor; the message went to logging.
    }
  }

  OutputHandle(const OutputHandle &) = delete;
  OutputHandle &operator=(const OutputHandle &) = delete;

  int64_t encode(const py::handle &rgb_value, int64_t timestamp_ms) {
    // The checking runs while the GIL is still held, because it reads the Python object; rgb keeps
    // the pixel buffer alive for the rest of the call.
    py::array rgb = checked(rgb_value, {"rgb", Kind::U8, 3, "(height, width, 3)", 3});
    const int h = dim(rgb, 0, "rgb"), w = dim(rgb, 1, "rgb");
    // The library gets the timestamp by address, and the value it leaves there is what the caller
    // gets back.
    int64_t timestamp = timestamp_ms;
    const auto *pixels = static_cast<const uint8_t *>(rgb.data());
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    // This is checked under the lock, so a close() from another thread either finishes before this
    // test or waits until the picture is written.
    if (!output_) throw py::value_error("the output is closed");
    FailureCapture capture;
    if (encode_and_write_rgb(output_, pixels, w, h, &timestamp) != 0)
      throw Failure(capture.message("the picture could not be encoded"));
    return timestamp;
  }

  void close() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    // free_output_data gets output_ by address. closed() and encode() treat a null output_ as
    // closed, and a second close() reaches this same call again.
    free_output_data(&output_);
  }

  bool closed() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    return output_ == nullptr;
  }

 private:
  std::mutex mutex_;  // held while output_ is used
  OutputData *output_ = nullptr;
};

// Rejects anything outside int32, such as 2147483648 ms, rather than letting the cast turn it into
// another time.
int32_t checked_ms(int64_t value, const char *name) {
  if (value < INT32_MIN || value > INT32_MAX)
    throw py::value_error(std::string(name) + ": expected milliseconds within 32 bits");
  return static_cast<int32_t>(value);
}

void sub_clip(const std::string &input, const std::string &output, int64_t start_ms,
              int64_t end_ms) {
  const int32_t start = checked_ms(start_ms, "start_ms"), end = checked_ms(end_ms, "end_ms");
  py::gil_scoped_release unlocked;
  FailureCapture capture;
  if (create_sub_clip(input.c_str(), output.c_str(), start, end, forward_log) != 0)
    throw Failure(capture.message("no clip was written"));
}

void clip(const std::vector<std::string> &inputs, const std::string &output, int64_t start_ms,
          int64_t end_ms, std::optional<std::vector<int64_t>> gaps) {
  const int32_t start = checked_ms(start_ms, "start_ms"), end = checked_ms(end_ms, "end_ms");
  if (inputs.empty()) throw py::value_error("inputs: expected at least one file");
  if (inputs.size() > 100000) throw py::value_error("inputs: too many files");
  // Without gaps, every file gets a zero gap. With gaps, gaps_ms must hold exactly one value per
  // input, each within 32 bits.
  std::vector<int32_t> gap_values(inputs.size(), 0);
  if (gaps) {
    if (gaps->size() != inputs.size())
      throw py::value_error("gaps_ms: expected one gap per input file (" +
                            std::to_string(inputs.size()) + "), got " +
                            std::to_string(gaps->size()));
    for (size_t i = 0; i < gaps->size(); ++i) gap_values[i] = checked_ms((*gaps)[i], "gaps_ms");
  }
  std::vector<const char *> paths;
  paths.reserve(inputs.size());
  // These pointers point into the strings of inputs, which outlive the create_clip call. All
  // Python values are converted before the GIL is released.
  for (const std::string &p : inputs) paths.push_back(p.c_str());
  py::gil_scoped_release unlocked;
  FailureCapture capture;
  if (create_clip(static_cast<int32_t>(paths.size()), paths.data(), gap_values.data(), start, end,
                  output.c_str(), forward_log) != 0)
    throw Failure(capture.message("no clip was written"));
}

}  // namespace

void bind_output(py::module_ &m) {
  py::class_<OutputHandle>(m, "_Output")
      .def(py::init<const std::string &, int32_t, int32_t>(), py::arg("path"), py::arg("width"),
           py::arg("height"))
      .def("encode", &OutputHandle::encode, py::arg("rgb"), py::arg("timestamp_ms"))
      .def("close", &OutputHandle::close)
      .def_property_readonly("closed", &OutputHandle::closed);
  m.def("_create_sub_clip", &sub_clip, py::arg("input"), py::arg("output"), py::arg("start_ms"),
        py::arg("end_ms"));
  // gaps_ms defaults to None, and clip turns that into zero gaps.
  m.def("_create_clip", &clip, py::arg("inputs"), py::arg("output"), py::arg("start_ms"),
        py::arg("end_ms"), py::arg("gaps_ms") = py::none());
}

}  // namespace wlpy
