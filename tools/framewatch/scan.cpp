/*
 * Scans one recorded file picture by picture. It prepares an optional snapshots folder, opens a
 * framepipe file reader, places the rules on the reader's picture size, and sets up the analysis,
 * an optional objects file and an optional MQTT output. It then feeds each picture to the analysis
 * as a frame and publishes the events that come out. A signal handler sets a flag that the loop
 * checks between pictures, and a progress line is drawn at most every 250 ms. The report gathers
 * events, the picture count, elapsed seconds and whether a signal ended the scan.
 */
#include "scan.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <framepipe.h>

#include "console.h"
#include "mqtt_output.h"
#include "naming.h"
#include "watch.h"

namespace framewatch {
namespace {

// sig_atomic_t, as the language requires for a flag written from a signal handler.
volatile sig_atomic_t g_scan_stop = 0;

void request_scan_stop(int) { g_scan_stop = 1; }

// SIGINT and SIGTERM end the scan after the current picture, so that the
// summary still tells how far it got; the previous handlers come back after.
class ScanSignals {
 public:
  ScanSignals() {
    // Cleared first, so that a stop from an earlier scan does not end this one.
    g_scan_stop = 0;
    struct sigaction action {};
    action.sa_handler = request_scan_stop;
    sigemptyset(&action.sa_mask);
    // The previous actions are saved for the destructor to put back.
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~ScanSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  ScanSignals(const ScanSignals &) = delete;
  ScanSignals &operator=(const ScanSignals &) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// Frees the reader on every return path of run_scan.
struct ReaderCloser {
  FileReader *reader = nullptr;
  ~ReaderCloser() { free_file_reader(&reader); }
};

// How far a picture is through the scan, and the whole of it, in one unit:
// ms of the range when the file's duration is known, else pictures when
// their count is.
struct Progress {
  double total = 0;  // 0: unknown
  bool by_time = true;
};

// end is to_ms when it is set and falls within a known duration, else the duration. With from
// 10000, no to and a duration of 60000, the total is 50000 ms by time. With the duration unknown,
// end is -1, and the picture count is used only when the whole file is read.
Progress progress_span(const FileReader &reader, const ScanOptions &options) {
  Progress progress;
  const double end =
      options.to_ms >= 0 && (reader.duration_ms < 0 || options.to_ms < reader.duration_ms)
          ? options.to_ms
          : static_cast<double>(reader.duration_ms);
  if (end > options.from_ms) {
    progress.total = end - options.from_ms;
  } else if (reader.frame_count > 0 && options.from_ms == 0 && options.to_ms < 0) {
    progress.total = static_cast<double>(reader.frame_count);
    progress.by_time = false;
  }
  return progress;
}

std::string two_digits(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
  return text;
}

}  // namespace

// A time read from the file's name wins over the container's metadata, which is used when the name
// has another form.
int64_t file_start_ms(const std::string &path, int64_t metadata_ms) {
  const int64_t from_name = segment_start_ms(path);
  return from_name >= 0 ? from_name : metadata_ms;
}

// The fraction is clamped to 0..1 and the bar is 24 wide. With done 30, total 120, 50 pictures in
// 10 s, the result is " 25% [######..................] | 50 pictures | 5 fps | 0:30 left".
std::string progress_text(double done, double total, int64_t pictures, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(pictures) / seconds : 0;
  char head[64];
  std::string text;
  if (total > 0) {
    const double fraction = done <= 0 ? 0 : done >= total ? 1 : done / total;
    constexpr int kBarWidth = 24;
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::snprintf(head, sizeof head, "%3d%% ", static_cast<int>(fraction * 100));
    text = head + std::string("[") + std::string(filled, '#') +
           std::string(kBarWidth - filled, '.') + "]";
  } else {
    text = "scanning";
  }
  std::snprintf(head, sizeof head, " | %lld pictures | %.0f fps", static_cast<long long>(pictures),
                rate);
  text += head;
  if (total > 0 && done > 0 && done < total) {
    // Assumes a steady rate: elapsed seconds times the part left over the part done, rounded. Here
    // 10*90/30 = 30 s.
    const int64_t left = static_cast<int64_t>(seconds * (total - done) / done + 0.5);
    text += " | " + std::to_string(left / 60) + ":" + two_digits(left % 60) + " left";
  }
  return text;
}

int run_scan(const ScanOptions &options, const Rules &rules, ScanReport *report) {
  console_set_log_threshold(options.quiet ? LOG_LEVEL_ERR : LOG_LEVEL_WARN);
  if (!options.snapshots_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.snapshots_dir, error);
    // The second check also catches a path that exists but is not a folder.
    if (error || !std::filesystem::is_directory(options.snapshots_dir)) {
      console_message("framewatch: cannot create the snapshots folder " + options.snapshots_dir +
                      (error ? ": " + error.message() : ""));
      return 1;
    }
  }
  ReaderCloser closer;
  closer.reader = alloc_file_reader(options.file.c_str(), options.width, options.height,
                                    options.every, options.from_ms, options.to_ms, console_log);
  if (!closer.reader) {
    console_message("framewatch: cannot open " + options.file);
    return 1;
  }
  const FileReader &reader = *closer.reader;
  PixelRules pixel_rules;
  std::string error;
  // A rule that cannot be placed on this picture size is a configuration fault, status 2.
  if (!to_pixels(rules, reader.width, reader.height, &pixel_rules, &error)) {
    console_message("framewatch: " + error);
    return 2;
  }
  FrameAnalysis analysis(std::move(pixel_rules), options.snapshots_dir);
  if (!analysis.analyzer.ok()) {
    console_message("framewatch: cannot allocate the background model");
    return 1;
  }
  ObjectsFile objects;
  if (!options.objects_path.empty() && !objects.open(options.objects_path, "framewatch: "))
    return 1;
  // Set even when no path was given; writes to a closed ObjectsFile do nothing.
  analysis.objects_file = &objects;
  bool mqtt_ok = true;
  std::unique_ptr<MqttOutput> mqtt =
      MqttOutput::start(options.mqtt, stream_name(options.file), options.quiet, &mqtt_ok);
  if (!mqtt_ok) return 1;

  ScanSignals signals;
  const int64_t start_ms = file_start_ms(options.file, reader.start_wall_ms);
  // Frames carry wall-clock time only when a start time was found in the name or the metadata.
  analysis.wall_clock = start_ms >= 0;
  const Progress span = progress_span(reader, options);
  console_enable_status(!options.quiet);
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto next_status = started;
  FilePicture picture{};
  int result = 0;
  // The stop flag is tested first, so a stop leaves result at 1 and the scan returns 0. Any other
  // result from the reader ends the loop.
  while (!g_scan_stop && (result = read_file_picture(closer.reader, &picture)) == 1) {
    // The analysis takes the picture as a delivered frame stamped with its
    // wall-clock time when known, else with its time in the file.
    FrameData frame{};
    // The const_cast only fits FrameData's field; the analysis reads the pixels.
    frame.picture = const_cast<uint8_t *>(picture.picture);  // read only
    frame.width = picture.width;
    frame.height = picture.height;
    // For example, a start of 1000000 ms and a picture at 2500 ms give a timestamp of 1002500.
    frame.timestamp = start_ms >= 0 ? start_ms + picture.time_ms : picture.time_ms;
    frame.running = 1;
    // Each event is shown, published and only then moved into the report.
    for (Event &event : analyse_frame(&analysis, frame, picture.index, picture.time_ms)) {
      const std::string json = event_to_json(event);
      console_output(json);
      if (mqtt) mqtt->event(event, json);
      report->events.push_back(std::move(event));
    }
    report->pictures += 1;
    const auto now = Clock::now();
    if (now >= next_status) {
      // By time, progress is measured from from_ms. By count, picture.index+1 pictures are done.
      const double done = span.by_time ? static_cast<double>(picture.time_ms - options.from_ms)
                                       : static_cast<double>(picture.index + 1);
      console_status(progress_text(done, span.total, report->pictures,
                                   std::chrono::duration<double>(now - started).count()));
      next_status = now + std::chrono::milliseconds(250);
    }
  }
  report->seconds = std::chrono::duration<double>(Clock::now() - started).count();
  report->interrupted = g_scan_stop != 0;
  console_finish();
  if (mqtt) mqtt->finish();
  // The end of the file or a stop gives 0; a negative reader result, an error, gives 1.
  return result < 0 ? 1 : 0;
}

}  // namespace framewatch
