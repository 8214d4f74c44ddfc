#include "watch/run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <watchlayer_log.h>

#include "output/console.h"
#include "output/mqtt_output.h"
#include "output/status_board.h"
#include "watch/recording_storage.h"
#include "watch/signals.h"
#include "watch/watch.h"
#include "web/catalogue_archive.h"
#include "web/http_server.h"
#include "web/live_hub.h"

namespace framewatch {

std::string web_address(const web::HttpSettings &settings, uint16_t port) {
  const bool v6 = settings.host.find(':') != std::string::npos;
  return std::string(settings.tls_cert.empty() ? "http" : "https") + "://" +
         (v6 ? "[" + settings.host + "]" : settings.host) + ":" + std::to_string(port) + "/";
}

int run_cameras(RunSettings settings) {
  console_set_log_threshold(settings.quiet ? LOG_LEVEL_ERR : LOG_LEVEL_WARN);

  // One broker connection per camera: a connection has one last will, and
  // every camera's status must turn "offline" when this process dies.
  const size_t count = settings.cameras.size();
  std::vector<std::unique_ptr<MqttOutput>> outputs(count);
  for (size_t i = 0; i < count; ++i) {
    CameraConfig &camera = settings.cameras[i];
    bool ok = true;
    outputs[i] = MqttOutput::start(settings.mqtt, camera.name, settings.quiet, &ok, camera.name);
    if (!ok) return 1;
    camera.mqtt = outputs[i].get();
  }

  bool storage_ok = true;
  std::unique_ptr<RecordingStorage> storage =
      RecordingStorage::start(settings.storage, &settings.cameras, settings.quiet, &storage_ok);
  if (!storage_ok) return 1;

  // The web view: every camera hands its frames, state and events to the
  // hub, which the server's viewers read.
  std::vector<std::string> names;
  for (const CameraConfig &camera : settings.cameras) names.push_back(camera.name);
  web::LiveHub hub(names);
  if (!settings.mqtt.url.empty())
    hub.set_mqtt_queue([&outputs] {
      int64_t waiting = 0;
      for (const std::unique_ptr<MqttOutput> &output : outputs)
        if (output) waiting += output->waiting();
      return waiting;
    });
  // Recordings, events and snapshots are served from the catalogue, when
  // the run has one (some camera records).
  web::Archive archive;
  if (storage) archive = web::catalogue_archive(storage->catalogue());
  std::unique_ptr<web::WebServer> server;
  if (settings.web) {
    std::string error;
    server = web::WebServer::start(settings.http, &hub, storage ? &archive : nullptr, &error);
    if (!server) {
      console_message("framewatch: " + error);
      return 1;
    }
    for (size_t i = 0; i < count; ++i) {
      settings.cameras[i].live = &hub;
      settings.cameras[i].live_slot = i;
    }
    if (!settings.quiet)
      console_message("framewatch: web view at " + web_address(settings.http, server->port()));
  }

  StopSignals signals;
  console_enable_status(!settings.quiet);
  StatusBoard board(count);
  std::vector<WatchReport> reports(count);
  std::vector<int> statuses(count, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      statuses[i] = watch_camera(settings.cameras[i], settings.duration_s, &board, i, &reports[i]);
      // Each camera's queue gets its own time to drain, all at once.
      if (outputs[i]) outputs[i]->finish();
    });
  for (std::thread &thread : threads) thread.join();
  if (server) server->stop();
  console_finish();

  if (!settings.quiet)
    for (size_t i = 0; i < count; ++i)
      std::fprintf(stderr, "framewatch: %s: %lld frames, %zu events%s\n",
                   settings.cameras[i].name.c_str(), static_cast<long long>(reports[i].frames),
                   reports[i].events.size(), stop_requested() ? " (stopped by signal)" : "");
  return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace framewatch
