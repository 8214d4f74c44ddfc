/*
 * Runs every configured camera in one process. It loads the configuration and the MQTT settings;
 * in check mode it only prints each camera's shown source and the masked broker URL, then exits.
 * Otherwise it starts one MQTT output per camera and one watching thread per camera, all sharing
 * one StatusBoard. It waits for every thread, prints a summary per camera and returns the highest
 * exit status.
 */
#include "run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <watchlayer_log.h>

#include "config.h"
#include "console.h"
#include "mqtt_output.h"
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
  MqttSettings mqtt_settings;
  if (!run_mqtt_settings(config, options, &mqtt_settings, &error)) {
    console_message("framewatch: " + error);
    return 2;
  }
  if (options.check) {
    for (const CameraConfig &camera : config.cameras)
      std::printf("%s: %s\n", camera.name.c_str(), shown_source(camera.source).c_str());
    if (!mqtt_settings.url.empty())
      std::printf("mqtt: %s\n", masked_mqtt_url(mqtt_settings.url).c_str());
    return 0;
  }
  console_set_log_threshold(options.quiet ? LOG_LEVEL_ERR : LOG_LEVEL_WARN);

  // One broker connection per camera: a connection has one last will, and
  // every camera's status must turn "offline" when this process dies.
  const size_t count = config.cameras.size();
  std::vector<std::unique_ptr<MqttOutput>> outputs(count);
  for (size_t i = 0; i < count; ++i) {
    CameraConfig &camera = config.cameras[i];
    bool ok = true;
    outputs[i] = MqttOutput::start(mqtt_settings, camera.name, options.quiet, &ok, camera.name);
    // A failed broker start returns 1 before any thread runs; outputs already created are
    // destroyed on return.
    if (!ok) return 1;
    // The camera keeps a raw pointer. outputs outlives every use, because all threads are joined
    // below.
    camera.mqtt = outputs[i].get();
  }

  StopSignals signals;
  console_enable_status(!options.quiet);
  StatusBoard board(count);
  std::vector<WatchReport> reports(count);
  // Each thread writes only its own index of statuses and reports, so no lock is needed. They are
  // read only after every join.
  std::vector<int> statuses(count, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      statuses[i] = watch_camera(config.cameras[i], options.duration_s, &board, i, &reports[i]);
      // Each camera's queue gets its own time to drain, all at once.
      if (outputs[i]) outputs[i]->finish();
    });
  for (std::thread &thread : threads) thread.join();
  console_finish();

  if (!options.quiet)
    for (size_t i = 0; i < count; ++i)
      std::fprintf(stderr, "framewatch: %s: %lld frames, %zu events%s\n",
                   config.cameras[i].name.c_str(), static_cast<long long>(reports[i].frames),
                   reports[i].events.size(), stop_requested() ? " (stopped by signal)" : "");
  // Statuses are ranked by value: one camera's 2 outweighs another's 1 or 0.
  return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace framewatch
