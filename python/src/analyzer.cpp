// The analysis of a series of pictures (tracksift): one handle per Analyzer,
// fed under a lock with the GIL released; events and objects come back as
// the JSON lines framewatch prints, for the package to turn into dicts.
#include <tracksift.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "binding.h"

namespace wlpy {
namespace {

const ArrayRequirement kFrame{"frame", Kind::U8, 3, "(height, width, 3)", 3};

// Text the library made, taken into a std::string and freed.
std::string take_text(char *text) {
  std::string copy = text ? text : "";
  tracksift_free_text(text);
  return copy;
}

class AnalyzerHandle {
 public:
  // rules_json or rules_path (at most one; neither: no rules) and the name
  // the rules have in messages. A fault in the rules raises ValueError with
  // the library's message.
  AnalyzerHandle(int32_t width, int32_t height, const std::optional<std::string> &rules_json,
                 const std::optional<std::string> &rules_path, const std::string &rules_name)
      : width_(width), height_(height) {
    char *error = nullptr;
    {
      py::gil_scoped_release unlocked;
      analysis_ = rules_path
                      ? tracksift_create_from_file(width, height, rules_path->c_str(), &error)
                      : tracksift_create(width, height, rules_json ? rules_json->c_str() : nullptr,
                                         rules_name.c_str(), &error);
    }
    if (!analysis_) throw py::value_error(take_text(error));
  }

  ~AnalyzerHandle() { tracksift_free(&analysis_); }
  AnalyzerHandle(const AnalyzerHandle &) = delete;
  AnalyzerHandle &operator=(const AnalyzerHandle &) = delete;

  // The picture's events as JSON lines, with time_ms wall_ms (-1: null) and
  // media_ms media_ms.
  std::vector<std::string> process(const py::handle &frame_value, int64_t media_ms, int64_t index,
                                   int64_t wall_ms) {
    py::array frame = checked(frame_value, kFrame);
    require_size(frame, "frame", height_, width_);
    const auto *rgb = static_cast<const uint8_t *>(frame.data());
    std::vector<std::string> lines;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t pacing_ms = wall_ms >= 0 ? wall_ms : media_ms;
      const int32_t count = tracksift_feed(analysis_, rgb, index, pacing_ms);
      if (count < 0) throw std::bad_alloc();
      const TrackSiftPlace place{wall_ms, media_ms, nullptr, nullptr, nullptr};
      for (int32_t i = 0; i < count; ++i) {
        char *line = tracksift_event_json(analysis_, i, &place);
        if (!line) throw std::bad_alloc();
        lines.push_back(take_text(line));
      }
      place_ = place;
    }
    return lines;
  }

  // The objects line of the last picture; empty before the first.
  std::string objects() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    return take_text(tracksift_objects_json(analysis_, &place_));
  }

 private:
  std::mutex mutex_;  // one picture at a time
  TrackSift *analysis_ = nullptr;
  int32_t width_, height_;
  TrackSiftPlace place_{-1, -1, nullptr, nullptr, nullptr};  // the last picture's
};

}  // namespace

void bind_analyzer(py::module_ &m) {
  py::class_<AnalyzerHandle>(m, "_Analyzer")
      .def(py::init<int32_t, int32_t, const std::optional<std::string> &,
                    const std::optional<std::string> &, const std::string &>(),
           py::arg("width"), py::arg("height"), py::arg("rules_json"), py::arg("rules_path"),
           py::arg("rules_name"))
      .def("process", &AnalyzerHandle::process, py::arg("frame"), py::arg("media_ms"),
           py::arg("index"), py::arg("wall_ms"))
      .def("objects", &AnalyzerHandle::objects);
}

}  // namespace wlpy
