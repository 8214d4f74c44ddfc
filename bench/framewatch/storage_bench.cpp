// The catalogue with a simulated week of recordings, inserted through the
// same calls framewatch makes while it records.
//
//   build/bench/framewatch/framewatch_storage_bench [FOLDER] [EVENTS_PER_CAMERA_HOUR]
//
// 8 cameras record a week in 60 s segments (each segment opened and then
// closed with its end, size and frames) and raise EVENTS_PER_CAMERA_HOUR
// events an hour each (default 60), every one a JSON line of the usual size
// with a snapshot. The segments go in first, then the events; each phase is
// timed from its first call to the writer having committed the last row.
// Reported:
//   hand-over    what one write call costs the caller (median, 99th
//                percentile, worst): the analysis thread's whole share
//   per segment  writer time per segment (its two writes), per event
//   size         the database file (WAL checkpointed) and bytes per row
//   queries      "events of one camera in one hour" and "the segment
//                holding time T", 2000 random ones each (median, 99th
//                percentile of the wall time, and of the processor time
//                the querying thread used, which a busy machine does not
//                inflate); the goal is under 5 ms each
// The file is made in FOLDER (default: the system's temporary folder) and
// removed at the end. No peer runs beside it: no outside tool keeps this
// catalogue to divide by.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "storage/catalogue.h"

namespace {

using Clock = std::chrono::steady_clock;
using framewatch::Catalogue;

constexpr int kCameras = 8;
constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kWeekMs = 7 * 24 * kHourMs;
constexpr int64_t kSegmentMs = 60 * 1000;
constexpr int64_t kT0 = 1700000000000;
constexpr int kQueries = 2000;
// Writes queued at most between two waits for the writer, under the queue's
// capacity so that nothing is dropped.
constexpr int kFlushEvery = 10000;

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The calling thread's processor time in µs: unlike the wall clock, it does
// not count the time other programs had the processor.
double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Spread {
  double median = 0, p99 = 0, worst = 0;
};

Spread spread(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.median = values[values.size() / 2];
  s.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  s.worst = values.back();
  return s;
}

std::string camera_name(int camera) { return "camera" + std::to_string(camera + 1); }

std::string segment_path(const std::string &folder, int camera, int64_t start_ms) {
  return folder + "/" + camera_name(camera) + "/" + camera_name(camera) + "_" +
         std::to_string(start_ms / 1000) + "-" + std::to_string(start_ms % 1000 * 1000) + ".mp4";
}

// An event as run prints it: about 260 bytes.
framewatch::EventRow event_row(const std::string &folder, int camera, int64_t time_ms,
                               int64_t frame) {
  framewatch::EventRow e;
  e.camera = camera_name(camera);
  e.kind = frame % 2 ? "object_entered" : "motion_started";
  e.time_ms = time_ms;
  // The segment holding it, as the recorder named it (camera N's start N ms late).
  const int64_t start = kT0 + (time_ms - kT0 - camera) / kSegmentMs * kSegmentMs + camera;
  e.segment = segment_path(folder, camera, start);
  e.snapshot =
      folder + "/snapshots/" + e.camera + "-" + std::to_string(frame) + "-" + e.kind + ".png";
  e.line = "{\"event\":\"" + e.kind + "\",\"camera\":\"" + e.camera +
           "\",\"time_ms\":" + std::to_string(time_ms) + ",\"frame\":" + std::to_string(frame) +
           ",\"track\":12,\"box\":[40,52,88,140],\"region\":\"door\",\"segment\":\"" + e.segment +
           "\",\"snapshot\":\"" + e.snapshot + "\"}";
  return e;
}

// Times one write call into *handover (in µs) and waits for the writer now
// and then so the queue never overflows.
template <typename Write>
void timed_write(Catalogue *catalogue, std::vector<double> *handover, int64_t *count, Write write) {
  const auto start = Clock::now();
  write();
  handover->push_back(us_since(start));
  if (++*count % kFlushEvery == 0) catalogue->flush();
}

int64_t file_size(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string parent =
      argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const int per_hour = argc > 2 ? std::atoi(argv[2]) : 60;
  std::string folder = parent + "/framewatch-storage-bench-XXXXXX";
  if (!mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string db_path = folder + "/framewatch.db";
  std::string error;
  auto catalogue = Catalogue::open(db_path, {}, &error);
  if (!catalogue) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::vector<double> handover;
  int64_t writes = 0;
  // The week's segments, in time order across the cameras.
  const auto segments_start = Clock::now();
  int64_t segments = 0;
  for (int64_t t = kT0; t < kT0 + kWeekMs; t += kSegmentMs)
    for (int camera = 0; camera < kCameras; ++camera) {
      const std::string path = segment_path(folder, camera, t + camera);
      timed_write(catalogue.get(), &handover, &writes,
                  [&] { catalogue->segment_opened(camera_name(camera), path, t + camera); });
      timed_write(catalogue.get(), &handover, &writes, [&] {
        catalogue->segment_progress(path, t + camera + kSegmentMs - 100, 2500000, 600, true);
      });
      ++segments;
    }
  catalogue->flush();
  const double segments_us = us_since(segments_start);

  // The week's events, spread evenly over each camera's hours.
  const auto events_start = Clock::now();
  int64_t events = 0;
  const int64_t step = kHourMs / std::max(1, per_hour);
  for (int64_t t = kT0 + 500; t < kT0 + kWeekMs; t += step)
    for (int camera = 0; camera < kCameras; ++camera) {
      const framewatch::EventRow e = event_row(folder, camera, t + camera * 7, events);
      timed_write(catalogue.get(), &handover, &writes, [&] { catalogue->add_event(e); });
      ++events;
    }
  catalogue->flush();
  const double events_us = us_since(events_start);
  const framewatch::CatalogueStats stats = catalogue->stats();

  // Queries on random cameras, hours and times of the week.
  std::mt19937_64 random(42);
  std::uniform_int_distribution<int> any_camera(0, kCameras - 1);
  std::uniform_int_distribution<int64_t> any_time(kT0, kT0 + kWeekMs - kHourMs);
  std::vector<double> hour_us, at_us, hour_cpu_us, at_cpu_us;
  size_t found_events = 0, found_segments = 0;
  for (int q = 0; q < kQueries; ++q) {
    framewatch::EventQuery query;
    query.camera = camera_name(any_camera(random));
    query.since_ms = any_time(random);
    query.until_ms = query.since_ms + kHourMs;
    std::vector<framewatch::EventRow> rows;
    auto start = Clock::now();
    double cpu = thread_cpu_us();
    catalogue->events(query, &rows, &error);
    hour_cpu_us.push_back(thread_cpu_us() - cpu);
    hour_us.push_back(us_since(start));
    found_events += rows.size();

    framewatch::SegmentRow segment;
    bool found = false;
    const std::string camera = camera_name(any_camera(random));
    const int64_t at = any_time(random);
    start = Clock::now();
    cpu = thread_cpu_us();
    catalogue->segment_at(camera, at, &segment, &found, &error);
    at_cpu_us.push_back(thread_cpu_us() - cpu);
    at_us.push_back(us_since(start));
    found_segments += found ? 1 : 0;
  }
  catalogue.reset();  // the last connection's close checkpoints the WAL into the file
  const int64_t db_bytes = file_size(db_path) + file_size(db_path + "-wal");

  const Spread h = spread(handover), eh = spread(hour_us), sa = spread(at_us);
  const Spread ehc = spread(hour_cpu_us), sac = spread(at_cpu_us);
  std::printf(
      "catalogue: a week of %d cameras: %lld segments (60 s), %lld events (%d per camera-hour)\n",
      kCameras, static_cast<long long>(segments), static_cast<long long>(events), per_hour);
  std::printf("writes committed %lld, dropped %lld, failed %lld\n",
              static_cast<long long>(stats.written), static_cast<long long>(stats.dropped),
              static_cast<long long>(stats.failed));
  std::printf("hand-over per write call: median %.2f us, p99 %.2f us, worst %.0f us\n", h.median,
              h.p99, h.worst);
  std::printf("writer: %.1f us per segment (opened + closed), %.1f us per event\n",
              segments_us / static_cast<double>(segments), events_us / static_cast<double>(events));
  std::printf("database: %.1f MB, %.0f bytes per segment and event row\n",
              static_cast<double>(db_bytes) / (1024.0 * 1024.0),
              static_cast<double>(db_bytes) / static_cast<double>(segments + events));
  std::printf(
      "events of one camera in one hour: median %.3f ms, p99 %.3f ms; processor time median "
      "%.3f ms, p99 %.3f ms (%.1f events each)\n",
      eh.median / 1000, eh.p99 / 1000, ehc.median / 1000, ehc.p99 / 1000,
      static_cast<double>(found_events) / kQueries);
  std::printf(
      "segment holding time T: median %.3f ms, p99 %.3f ms; processor time median %.3f ms, "
      "p99 %.3f ms (%zu of %d found)\n",
      sa.median / 1000, sa.p99 / 1000, sac.median / 1000, sac.p99 / 1000, found_segments, kQueries);

  unlink(db_path.c_str());
  unlink((db_path + "-wal").c_str());
  unlink((db_path + "-shm").c_str());
  rmdir(folder.c_str());
  return 0;
}
