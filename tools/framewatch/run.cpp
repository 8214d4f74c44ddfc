#include "run.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include <watchlayer_log.h>

#include "config.h"
#include "console.h"
#include "status_board.h"
#include "watch.h"

namespace framewatch {

int run_config(const RunOptions &options) {
  RunConfig config;
  std::string error;
  if (!load_run_config(options.config_path, &config, &error)) {
    console_message("framewatch: " + error);
    return 2;
  }
  if (options.check) {
    for (const CameraConfig &camera : config.cameras)
      std::printf("%s: %s\n", camera.name.c_str(), shown_source(camera.source).c_str());
    return 0;
  }
  console_set_log_threshold(options.quiet ? LOG_LEVEL_ERR : LOG_LEVEL_WARN);
  StopSignals signals;
  console_enable_status(!options.quiet);

  const size_t count = config.cameras.size();
  StatusBoard board(count);
  std::vector<WatchReport> reports(count);
  std::vector<int> statuses(count, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      statuses[i] = watch_camera(config.cameras[i], options.duration_s, &board, i, &reports[i]);
    });
  for (std::thread &thread : threads) thread.join();
  console_finish();

  if (!options.quiet)
    for (size_t i = 0; i < count; ++i)
      std::fprintf(stderr, "framewatch: %s: %lld frames, %zu events%s\n",
                   config.cameras[i].name.c_str(), static_cast<long long>(reports[i].frames),
                   reports[i].events.size(), stop_requested() ? " (stopped by signal)" : "");
  return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace framewatch
