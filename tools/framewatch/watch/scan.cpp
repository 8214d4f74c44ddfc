/*
 * Scans a video file one picture at a time through the frame analysis, sends events to the
 * optional broker and objects file, and shows a progress bar on the status line. run_scan sets up
 * the snapshots folder, reader, pixel rules, analysis, objects file and broker in that order, and
 * returns before any picture is read if one of them fails. Each picture is stamped with wall-clock
 * time when the file's start is known from its name or its metadata. progress_span fixes the bar's
 * unit once, and progress_text renders the bar.
 */
#include "watch/scan.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <framepipe.h>

#include "output/console.h"
#include "output/event_output.h"
#include "output/mqtt_output.h"
#include "output/naming.h"
#include "output/objects_file.h"
#include "watch/frame_analysis.h"
#include "watch/signals.h"

namespace framewatch {
namespace {

// Frees the reader on every return path of run_scan once it has been allocated.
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

Progress progress_span(const FileReader &reader, const ScanSettings &options) {
  Progress progress;
  // end is to_ms when it is set and comes before a known duration (or the duration is unknown);
  // otherwise it is duration_ms, which may be negative.
  const double end =
      options.to_ms >= 0 && (reader.duration_ms < 0 || options.to_ms < reader.duration_ms)
          ? options.to_ms
          : static_cast<double>(reader.duration_ms);
  // For example, from_ms 10000 with no to_ms and a 60000 ms duration gives a total of 50000 ms.
  // With the duration unknown and a whole-file scan, 900 frames give a total of 900 pictures.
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

int64_t file_start_ms(const std::string &path, int64_t metadata_ms) {
  // A start found in the file's name wins over the metadata's; a negative result means no start is
  // known.
  const int64_t from_name = segment_start_ms(path);
  return from_name >= 0 ? from_name : metadata_ms;
}

std::string progress_text(double done, double total, int64_t pictures, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(pictures) / seconds : 0;
  char head[64];
  std::string text;
  if (total > 0) {
    // The fraction is clamped to 0..1, so the bar never overfills or goes below empty.
    const double fraction = done <= 0 ? 0 : done >= total ? 1 : done / total;
    constexpr int kBarWidth = 24;
    // For example, done 30 of 120 gives fraction 0.25, 6 of 24 cells filled, and "25%".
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
    // The time left is extrapolated from the elapsed time and rounded by +0.5; for example, 10 s
    // for done 30 of 120 gives 10*90/30 = 30, shown as "0:30 left".
    const int64_t left = static_cast<int64_t>(seconds * (total - done) / done + 0.5);
    text += " | " + std::to_string(left / 60) + ":" + two_digits(left % 60) + " left";
  }
  return text;
}

int run_scan(const ScanSettings &options, ScanReport *report) {
  console_set_log_threshold(options.quiet ? LOG_LEVEL_ERR : LOG_LEVEL_WARN);
  if (!options.snapshots_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.snapshots_dir, error);
    // Both the error code and whether a folder exists afterwards are checked.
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
    console_message("framewatch: cannot open " + shown_source(options.file));
    return 1;
  }
  const FileReader &reader = *closer.reader;
  tracksift::PixelRules pixel_rules;
  std::string error;
  // Rules are converted to pixels for the reader's picture size. A failure here returns 2, while
  // other setup failures return 1.
  if (!tracksift::to_pixels(options.rules, reader.width, reader.height, &pixel_rules, &error)) {
    console_message("framewatch: " + error);
    return 2;
  }
  FrameAnalysis analysis(options.rules, std::move(pixel_rules), options.snapshots_dir);
  if (!analysis.ok()) {
    console_message("framewatch: " + analysis.error());
    return 1;
  }
  ObjectsFile objects;
  // With no path given, the objects file stays unopened but is still handed to the analysis.
  if (!options.objects_path.empty() && !objects.open(options.objects_path, "framewatch: "))
    return 1;
  analysis.set_objects_file(&objects);
  bool mqtt_ok = true;
  std::unique_ptr<MqttOutput> mqtt =
      MqttOutput::start(options.mqtt, stream_name(options.file), options.quiet, &mqtt_ok);
  if (!mqtt_ok) return 1;

  EventOutput output("", mqtt.get(), &report->events);
  StopSignals signals;
  const int64_t start_ms = file_start_ms(options.file, reader.start_wall_ms);
  // Wall-clock stamping is turned on only when a start time was found.
  analysis.set_wall_clock(start_ms >= 0);
  const Progress span = progress_span(reader, options);
  console_enable_status(!options.quiet);
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto next_status = started;
  FilePicture picture{};
  int result = 0;
  // read_file_picture gives 1 for each picture, and the loop ends on any other value. A stop
  // signal leaves result at 1, so an interrupted scan returns 0.
  while (!stop_requested() && (result = read_file_picture(closer.reader, &picture)) == 1) {
    // The analysis takes the picture stamped with its wall-clock time when
    // known, else with its time in the file.
    PictureView view;
    view.rgb = picture.picture;
    view.width = picture.width;
    view.height = picture.height;
    // For example, start_ms S and a picture at 2500 ms give time_ms S+2500, while media_ms stays
    // 2500.
    view.time_ms = start_ms >= 0 ? start_ms + picture.time_ms : picture.time_ms;
    view.media_ms = picture.time_ms;
    for (Event &event : analysis.analyse(view, picture.index)) output.send(std::move(event));
    report->pictures += 1;
    const auto now = Clock::now();
    if (now >= next_status) {
      // done is in the span's unit: ms past from_ms, or pictures read counted from index 0.
      const double done = span.by_time ? static_cast<double>(picture.time_ms - options.from_ms)
                                       : static_cast<double>(picture.index + 1);
      console_status(progress_text(done, span.total, report->pictures,
                                   std::chrono::duration<double>(now - started).count()));
      // The status line is refreshed at most every 250 ms.
      next_status = now + std::chrono::milliseconds(250);
    }
  }
  report->seconds = std::chrono::duration<double>(Clock::now() - started).count();
  report->interrupted = stop_requested();
  console_finish();
  if (mqtt) mqtt->finish();
  // Only a negative read result, a read failure, makes the exit status 1.
  return result < 0 ? 1 : 0;
}

}  // namespace framewatch
