// Streams: open_stream / get_new_frame / free_stream_data behind a Python
// object, delivered frames as numpy arrays that own the library's picture,
// and the local camera list.
#include <framepipe.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "binding.h"

namespace wlpy {
namespace {

struct FrameDeleter {
  void operator()(FrameData *frame) const { free_frame_data(&frame); }
};
using FramePtr = std::unique_ptr<FrameData, FrameDeleter>;

class StreamHandle;

// Streams still open, closed by the exit hook so that no read thread outlives
// the interpreter. Guarded by g_open_mutex.
std::mutex g_open_mutex;
std::set<StreamHandle *> &open_streams() {
  static std::set<StreamHandle *> streams;
  return streams;
}

class StreamHandle {
 public:
  StreamHandle(const std::string &source, int32_t width, int32_t height,
               const std::optional<std::string> &record) {
    if (width < 1 || height < 1 || width > 8192 || height > 8192)
      throw py::value_error("width and height: expected 1 to 8192 pixels, got " +
                            std::to_string(width) + " x " + std::to_string(height));
    {
      py::gil_scoped_release unlocked;
      FailureCapture capture;
      stream_ = open_stream(source.c_str(), width, height, record ? record->c_str() : "",
                            record ? 1 : 0, forward_log);
      if (!stream_) throw Failure(capture.message("the stream could not be opened"));
    }
    std::lock_guard<std::mutex> lock(g_open_mutex);
    open_streams().insert(this);
  }

  // As ~FootageHandle: never throws, the stream then left to the process's end.
  ~StreamHandle() {
    try {
      close();
    } catch (...) {
    }
  }

  StreamHandle(const StreamHandle &) = delete;
  StreamHandle &operator=(const StreamHandle &) = delete;

  // Frees the stream (ends its read thread, finishes the open recording
  // segment). Safe to call twice and from any thread.
  void close() {
    {
      std::lock_guard<std::mutex> lock(g_open_mutex);
      open_streams().erase(this);
    }
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    free_stream_data(&stream_);
  }

  bool closed() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_ == nullptr;
  }

  bool ended() const { return ended_; }

  // Waits for the next frame: polls get_new_frame every `interval` seconds
  // (the poll rate sets the library's pacing), checks for signals between
  // polls, and gives up after `timeout` seconds (negative: never).
  // Returns (picture, timestamp, segment), or None at the end or timeout.
  py::object next(double interval, double timeout) {
    if (!(interval > 0) || interval > 10)
      throw py::value_error("interval: expected 0 < seconds <= 10");
    if (closed()) throw py::value_error("the stream is closed");
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (ended_) return py::none();
      FramePtr frame = poll();
      if (frame && frame->picture) return wrap(std::move(frame));
      if (frame) {  // the end-of-stream record
        ended_ = true;
        return py::none();
      }
      const double waited =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (timeout >= 0 && waited >= timeout) return py::none();
      {
        py::gil_scoped_release unlocked;
        double pause = timeout >= 0 ? std::min(interval, timeout - waited) : interval;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(pause, 0.0)));
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

  py::tuple fps() {
    float request = 0, source = 0;
    with_stream([&](StreamData *s) { get_fps_info(s, &request, &source); });
    return py::make_tuple(request, source);
  }

  // (recording, failures, retry_ms, reason), as get_recording_state gives them.
  py::tuple recording() {
    RecordingState state{};
    with_stream([&](StreamData *s) { get_recording_state(s, &state); });
    return py::make_tuple(state.recording, state.failures, state.retry_ms,
                          std::string(state.reason));
  }

  py::tuple processing_size() {
    int32_t w = 0, h = 0;
    with_stream([&](StreamData *s) {
      w = get_proc_width(s);
      h = get_proc_height(s);
    });
    return py::make_tuple(w, h);
  }

  static void close_all() {
    std::set<StreamHandle *> streams;
    {
      std::lock_guard<std::mutex> lock(g_open_mutex);
      streams.swap(open_streams());
    }
    py::gil_scoped_acquire gil;
    for (StreamHandle *s : streams) s->close();
  }

 private:
  template <class F>
  void with_stream(F &&f) {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stream_) throw py::value_error("the stream is closed");
    f(stream_);
  }

  FramePtr poll() {
    FramePtr frame;
    with_stream([&](StreamData *s) { frame.reset(get_new_frame(s, 0)); });
    return frame;
  }

  static py::object wrap(FramePtr frame) {
    const py::ssize_t h = frame->height, w = frame->width;
    const int64_t timestamp = frame->timestamp;
    py::object segment = frame->file_name ? py::object(py::str(frame->file_name)) : py::none();
    uint8_t *pixels = frame->picture;
    // The array owns the FrameData: its picture is shared, not copied.
    py::capsule owner(frame.release(), [](void *p) {
      FrameData *f = static_cast<FrameData *>(p);
      free_frame_data(&f);
    });
    py::array_t<uint8_t> picture({h, w, py::ssize_t{3}}, {w * 3, py::ssize_t{3}, py::ssize_t{1}},
                                 pixels, owner);
    return py::make_tuple(picture, timestamp, segment);
  }

  std::mutex mutex_;  // held while stream_ is used, so close() cannot free it under a poll
  StreamData *stream_ = nullptr;
  bool ended_ = false;  // the end-of-stream record came; read and written with the GIL
};

py::list list_cameras() {
  std::vector<std::pair<int32_t, std::string>> cameras;
  {
    py::gil_scoped_release unlocked;
    const int32_t count = get_local_camera_count();
    for (int32_t i = 0; i < count; ++i) {
      const char *name = get_local_camera_name(i);
      cameras.emplace_back(i, name ? name : "");
    }
  }
  py::list result;
  for (const auto &c : cameras) result.append(py::make_tuple(c.first, c.second));
  return result;
}

}  // namespace

void bind_stream(py::module_ &m) {
  py::class_<StreamHandle>(m, "_Stream")
      .def(py::init<const std::string &, int32_t, int32_t, const std::optional<std::string> &>(),
           py::arg("source"), py::arg("width"), py::arg("height"), py::arg("record"))
      .def("close", &StreamHandle::close)
      .def_property_readonly("closed", &StreamHandle::closed)
      .def_property_readonly("ended", &StreamHandle::ended)
      .def("next", &StreamHandle::next, py::arg("interval"), py::arg("timeout"))
      .def("fps", &StreamHandle::fps)
      .def("recording", &StreamHandle::recording)
      .def("processing_size", &StreamHandle::processing_size);
  add_exit_hook(&StreamHandle::close_all);
  m.def("_list_cameras", &list_cameras,
        "Local cameras as (index, name) pairs, from a fresh listing.");
}

}  // namespace wlpy
