/*
 * Builds the two live API documents from the hub's per-camera readings: a JSON array of cameras
 * and a Prometheus text exposition. Metrics gathers the text: each family call writes the HELP and
 * TYPE lines, records the family's name, then runs a callback whose sample calls add lines under
 * that name, so samples can only be taken inside that callback. metrics_text reads each camera's
 * state and builds its escaped label once, before any family, so every per-camera family reports
 * the same readings.
 */
#include "api_views.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "live_hub.h"

namespace framewatch::web {

namespace {

// A label value with its backslashes, quotes and newlines escaped.
std::string label(const std::string &value) {
  // Example: a camera named front"cam becomes front\"cam, and a newline becomes the two characters
  // backslash and n, so no name can end the quoted label early.
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// Fifteen significant digits: counters of up to that many digits print whole, e.g. 1234567 stays
// 1234567 instead of the default 1.23457e+06.
std::string number(double value) {
  std::ostringstream out;
  out.precision(15);
  out << value;
  return out.str();
}

class Metrics {
 public:
  // One family: its help and type lines, then a sample per call of `each`.
  void family(const std::string &name, const std::string &type, const std::string &help,
              const std::function<void(Metrics &)> &each) {
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    name_ = name;
    each(*this);
  }
  // An empty labels string gives a bare "name value" line with no braces.
  void sample(const std::string &labels, double value) {
    text_ += name_ + (labels.empty() ? "" : "{" + labels + "}") + " " + number(value) + "\n";
  }
  const std::string &text() const { return text_; }

 private:
  std::string text_;
  // The family that the following samples belong to; the next family call replaces it.
  std::string name_;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds of both times summed: 1 s 500000 µs user plus 0 s 250000 µs system
  // gives 1.75.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double resident_bytes() {
  // statm gives sizes in pages, resident pages second; if it cannot be read both stay 0 and the
  // metric reads 0.
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::string cameras_json(const LiveHub &hub) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < hub.camera_count(); ++i) {
    const CameraState s = hub.state(i);
    // Empty strings and a last_event_ms of 0 or less come out as null, so the page can tell "none
    // yet" from a value.
    list.push_back(
        {{"name", hub.camera_name(i)},
         {"state", s.state},
         {"source", s.source},
         {"fps", s.fps},
         {"lag_s", s.lag_s},
         {"last_event", s.last_event.empty() ? nlohmann::json() : nlohmann::json(s.last_event)},
         {"last_event_ms",
          s.last_event_ms > 0 ? nlohmann::json(s.last_event_ms) : nlohmann::json()},
         {"frames", s.frames},
         {"reconnects", s.reconnects},
         {"recording", s.recording.empty() ? nlohmann::json() : nlohmann::json(s.recording)}});
  }
  // The replace handler turns invalid UTF-8 in names or fields into U+FFFD instead of letting dump
  // throw.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string metrics_text(const LiveHub &hub, const ServerCounts &counts) {
  std::vector<CameraState> states;
  std::vector<std::string> names;
  for (size_t i = 0; i < hub.camera_count(); ++i) {
    states.push_back(hub.state(i));
    names.push_back("camera=\"" + label(hub.camera_name(i)) + "\"");
  }
  // A family with one sample per camera, `get` reading it from the state.
  auto per_camera = [&](const std::function<double(const CameraState &)> &get) {
    // Keeps states and names by reference: that holds because family runs this callback before
    // returning, while both vectors still live.
    return [&states, &names, get](Metrics &m) {
      for (size_t i = 0; i < states.size(); ++i) m.sample(names[i], get(states[i]));
    };
  };
  Metrics m;
  m.family("framewatch_frames_delivered_total", "counter", "Frames delivered by the camera.",
           per_camera([](const CameraState &s) { return double(s.frames); }));
  m.family("framewatch_fps", "gauge", "Frames delivered per second lately.",
           per_camera([](const CameraState &s) { return s.fps; }));
  m.family("framewatch_lag_seconds", "gauge", "How old frames are when delivered.",
           per_camera([](const CameraState &s) { return s.lag_s; }));
  m.family("framewatch_reconnects_total", "counter", "Times the source was opened again.",
           per_camera([](const CameraState &s) { return double(s.reconnects); }));
  m.family("framewatch_frames_dropped_total", "counter", "Frames of the source not delivered.",
           per_camera([](const CameraState &s) { return double(s.dropped); }));
  m.family("framewatch_recorded_bytes_total", "counter", "Bytes of recording segments written.",
           per_camera([](const CameraState &s) { return double(s.bytes_recorded); }));
  m.family("framewatch_camera_up", "gauge",
           "1 while the camera delivers frames (online or lagging).",
           per_camera([](const CameraState &s) {
             // Any other state, including one this code does not know, reports 0.
             return s.state == "online" || s.state == "lagging" ? 1.0 : 0.0;
           }));
  // Not from the states read above: each camera's counts by kind are read from the hub while this
  // family runs, with the kind as a second escaped label.
  m.family("framewatch_events_total", "counter", "Events by camera and kind.", [&](Metrics &mm) {
    for (size_t i = 0; i < states.size(); ++i)
      for (const auto &kind : hub.events_by_kind(i))
        mm.sample(names[i] + ",kind=\"" + label(kind.first) + "\"", double(kind.second));
  });
  const int64_t queue = hub.mqtt_queue();
  // A negative length leaves out the whole family, its HELP and TYPE lines included.
  if (queue >= 0)
    m.family("framewatch_mqtt_queue_length", "gauge", "Messages waiting for the MQTT broker.",
             [&](Metrics &mm) { mm.sample("", double(queue)); });
  m.family("framewatch_http_streams", "gauge", "Live pictures and event streams open.",
           [&](Metrics &mm) { mm.sample("", double(counts.streams)); });
  m.family("framewatch_http_streams_refused_total", "counter", "Streams refused at the limit.",
           [&](Metrics &mm) { mm.sample("", double(counts.refused_streams)); });
  m.family("framewatch_http_auth_failures_total", "counter",
           "Requests refused for their credentials.",
           [&](Metrics &mm) { mm.sample("", double(counts.auth_failures)); });
  m.family("process_cpu_seconds_total", "counter", "User and system CPU time of the process.",
           [&](Metrics &mm) { mm.sample("", cpu_seconds()); });
  m.family("process_resident_memory_bytes", "gauge", "Resident memory of the process.",
           [&](Metrics &mm) { mm.sample("", resident_bytes()); });
  return m.text();
}

}  // namespace framewatch::web
