// Stream engine cost: CPU seconds per second of source for a 60 s 1280x720
// 25 fps H.264 file, polled as fast as frames come, with and without
// recording, next to the ffmpeg tool doing the same work in one thread; and
// resident memory over a longer recording run.
//
// The file is decoded faster than real time, so the engine's clock is
// replaced by the source's own time: the read thread moves it on by 40 ms per
// picture and the host reads it without moving it. Pacing then behaves as on
// a live 25 fps camera polled as fast as frames come (10 frames a second).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "clock.h"
#include "framepipe.h"

namespace {

constexpr double kSourceSeconds = 60.0;
constexpr int64_t kFrameIntervalUs = 40000;

std::atomic<StreamData *> clocked_stream{nullptr};
std::atomic<int64_t> source_time_us{int64_t{1600000000} * 1000000};

void source_clock(struct timeval *now) {
  StreamData *stream = clocked_stream.load();
  int64_t us = source_time_us.load();
  if (stream && pthread_equal(pthread_self(), stream->read_thread))
    us = source_time_us.fetch_add(kFrameIntervalUs) + kFrameIntervalUs;
  now->tv_sec = us / 1000000;
  now->tv_usec = us % 1000000;
}

std::string work_dir() {
  const std::string dir = "/tmp/framepipe-stream-bench";
  mkdir(dir.c_str(), 0700);
  return dir;
}

int run(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The 60 s H.264 clip, made once with libx264 (Debian's ffmpeg has it).
const std::string &clip() {
  static const std::string path = [] {
    const std::string file = work_dir() + "/testsrc2_1280x720_25fps_60s.mp4";
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || info.st_size == 0) {
      const std::string temp = file + ".tmp.mp4";
      if (run({FFMPEG_EXE, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=1280x720:rate=25", "-t", "60", "-c:v", "libx264", "-preset",
               "veryfast", "-pix_fmt", "yuv420p", temp}) != 0 ||
          rename(temp.c_str(), file.c_str()) != 0)
        return std::string();
    }
    return file;
  }();
  return path;
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
  return 0;
}

struct StreamRun {
  int delivered = 0;
  double cpu_s = 0;
  long max_rss_kb = 0;
};

// One pass over the clip, polled as fast as frames come, until end of stream.
StreamRun run_stream(bool record, const std::string &prefix) {
  StreamRun result;
  const WallClockSource previous = set_wall_clock_source(source_clock);
  const double cpu_before = bench::self_cpu_seconds();
  StreamData *stream =
      open_stream(clip().c_str(), 640, 480, prefix.c_str(), record ? 1 : 0, nullptr);
  clocked_stream = stream;
  for (bool end = !stream; !end;) {
    FrameData *frame = get_new_frame(stream, 0);
    if (!frame) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    end = frame->picture == nullptr;
    result.delivered += end ? 0 : 1;
    if (result.delivered % 100 == 0) result.max_rss_kb = std::max(result.max_rss_kb, resident_kb());
    free_frame_data(&frame);
  }
  clocked_stream = nullptr;
  free_stream_data(&stream);
  result.cpu_s = bench::self_cpu_seconds() - cpu_before;
  set_wall_clock_source(previous);
  return result;
}

// The ffmpeg tool reading the clip in one thread, then `args`.
double ffmpeg_cpu_seconds(const std::vector<std::string> &args) {
  std::vector<std::string> argv{"-threads", "1", "-i", clip()};
  argv.insert(argv.end(), args.begin(), args.end());
  return bench::ffmpeg_cpu_seconds(argv);
}

void report(benchmark::State &state, const StreamRun &ours, double tool_cpu_s) {
  state.counters["frames"] = ours.delivered;
  state.counters["cpu_s_per_src_s"] = ours.cpu_s / kSourceSeconds;
  state.counters["ffmpeg_cpu_s_per_src_s"] = tool_cpu_s / kSourceSeconds;
  state.counters["ratio"] = tool_cpu_s > 0 ? ours.cpu_s / tool_cpu_s : 0;
  state.counters["max_rss_MB"] = static_cast<double>(ours.max_rss_kb) / 1024.0;
}

void BM_StreamWithoutRecording(benchmark::State &state) {
  if (clip().empty()) return state.SkipWithError("could not make the H.264 clip");
  StreamRun ours;
  double tool = 0;
  for (auto _ : state) {
    ours = run_stream(false, "");
    tool = ffmpeg_cpu_seconds({"-f", "null", "-"});
  }
  report(state, ours, tool);
}

void BM_StreamWithRecording(benchmark::State &state) {
  if (clip().empty()) return state.SkipWithError("could not make the H.264 clip");
  const std::string dir = work_dir() + "/segments";
  StreamRun ours;
  double tool = 0;
  for (auto _ : state) {
    run({"/bin/rm", "-rf", dir});
    mkdir(dir.c_str(), 0700);
    ours = run_stream(true, dir + "/bench_");
    // The same decode, the delivered frames (10 a second) scaled to the
    // output size with fast bilinear, and MPEG-4 encoded as segments are.
    tool = ffmpeg_cpu_seconds({"-vf", "fps=10,scale=640:360:flags=fast_bilinear", "-c:v", "mpeg4",
                               "-g", "15", "-b:v", "748800", "-f", "mp4", dir + "/tool.mp4"});
  }
  report(state, ours, tool);
}

// Resident size across consecutive recording passes of the 60 s clip.
void BM_StreamResidentMemory(benchmark::State &state) {
  if (clip().empty()) return state.SkipWithError("could not make the H.264 clip");
  const std::string dir = work_dir() + "/memory";
  long first_kb = 0, last_kb = 0, max_kb = 0;
  for (auto _ : state) {
    run({"/bin/rm", "-rf", dir});
    mkdir(dir.c_str(), 0700);
    for (int64_t pass = 0; pass < state.range(0); ++pass) {
      const StreamRun run_result = run_stream(true, dir + "/mem_");
      max_kb = std::max(max_kb, run_result.max_rss_kb);
      last_kb = resident_kb();
      if (pass == 0) first_kb = last_kb;
    }
  }
  state.counters["source_s"] = kSourceSeconds * static_cast<double>(state.range(0));
  state.counters["rss_after_first_MB"] = static_cast<double>(first_kb) / 1024.0;
  state.counters["rss_after_last_MB"] = static_cast<double>(last_kb) / 1024.0;
  state.counters["rss_max_MB"] = static_cast<double>(max_kb) / 1024.0;
}

BENCHMARK(BM_StreamWithoutRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StreamWithRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Arg(192): a soak of about ten minutes of wall clock on an idle machine.
BENCHMARK(BM_StreamResidentMemory)
    ->Arg(5)
    ->Arg(192)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
