// The run command's cameras: several in one process, each on its own thread.
#ifndef FRAMEWATCH_WATCH_RUN_H
#define FRAMEWATCH_WATCH_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/mqtt_url.h"
#include "storage/storage_config.h"
#include "watch/camera.h"
#include "web/web_settings.h"

namespace framewatch {

struct RunSettings {
  std::vector<CameraConfig>
      cameras;             // at least one, names unique; their mqtt is set by run_cameras
  MqttSettings mqtt;       // url empty: no broker
  StorageConfig storage;   // the catalogue and retention of the recording cameras
  double duration_s = 0;   // 0: until stopped (or every source ended for good)
  bool quiet = false;      // no status line, warnings and summaries not shown
  bool web = false;        // serve the web view
  web::HttpSettings http;  // where and for whom (check_http_settings passed)
  // Reads the configuration again into *fresh (cameras, mqtt, storage, web,
  // http), or returns false with *error saying why. Null: SIGHUP stops the
  // run like SIGTERM.
  std::function<bool(RunSettings *fresh, std::string *error)> reload;
};

// Watches every camera until SIGINT/SIGTERM, the duration, or (for files)
// the end of every source. On SIGHUP, with settings.reload, the
// configuration is read again: cameras that went are stopped (and their
// summary printed), changed ones restart alone (keeping their counts), new
// ones start, the rest go on untouched; a change of the broker restarts
// every camera. The storage and http sections are read at start only, and
// the web view's cameras cannot be added or removed. A configuration that
// cannot be loaded, or such a change, is reported and the running one kept. Returns the highest
// exit status of the cameras (see watch_camera), 0 when every camera ended well, or 1 when a broker
// connection, the catalogue or the web view could not be started (then
// nothing was watched). The web view's address is printed on standard error
// ("framewatch: web view at http://ADDR:PORT/") unless quiet.
int run_cameras(RunSettings settings);

// "http://HOST:PORT/" (https with TLS; IPv6 hosts in brackets).
std::string web_address(const web::HttpSettings &settings, uint16_t port);

}  // namespace framewatch

#endif
