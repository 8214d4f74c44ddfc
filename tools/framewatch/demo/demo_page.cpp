/*
 * Serves the demo's results once the watch is done. It opens the recording's catalogue read-only
 * and lists the cameras it holds footage of. Each camera gets a fixed "lost" state and the scene's
 * last picture in a live hub. A web server then runs over the hub and the catalogue archive until
 * a stop is requested. The hub and archive are locals the server is given pointers to, so the
 * server is stopped before they go out of scope.
 */
#include "demo/demo_page.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "output/console.h"
#include "storage/catalogue.h"
#include "storage/wall_time.h"
#include "watch/run.h"
#include "watch/signals.h"
#include "web/catalogue_archive.h"
#include "web/http_server.h"
#include "web/live_hub.h"

namespace framewatch {

namespace {

// The cameras the catalogue holds footage of, in the order first recorded.
std::vector<std::string> recorded_cameras(const Catalogue &catalogue, std::string *error) {
  std::vector<SegmentRow> segments;
  std::vector<std::string> names;
  // On a read failure the list comes back empty with *error as `all_segments` left it, and the
  // caller reports that error.
  if (!catalogue.all_segments(&segments, error)) return names;
  for (const SegmentRow &s : segments)
    if (std::find(names.begin(), names.end(), s.camera) == names.end()) names.push_back(s.camera);
  return names;
}

}  // namespace

int serve_demo_page(const std::string &recording_dir, const std::string &listen,
                    const std::vector<uint8_t> &picture, int32_t width, int32_t height) {
  std::string error;
  CatalogueOptions read_only;
  read_only.read_only = true;
  std::unique_ptr<Catalogue> catalogue =
      Catalogue::open(recording_dir + "/framewatch.db", read_only, &error);
  // When `open` fails, the catalogue is null, so names stays empty and the error from `open` is
  // the one reported.
  const std::vector<std::string> names =
      catalogue ? recorded_cameras(*catalogue, &error) : std::vector<std::string>{};
  if (names.empty()) {
    console_message("framewatch demo: nothing to show: " +
                    (error.empty() ? "the recording holds no segment" : error));
    return 1;
  }

  // The camera's source ended with the scene: its last picture stays.
  web::LiveHub hub(names);
  // One shared frame object is published for every camera.
  auto frame = std::make_shared<web::LiveFrame>();
  frame->time_ms = wall_clock_ms();
  frame->width = width;
  frame->height = height;
  frame->rgb = picture;
  web::CameraState state;
  state.state = "lost";
  state.source = "the demo's scene (ended)";
  // Index i addresses the camera in the order the names were given to the hub.
  for (size_t i = 0; i < names.size(); ++i) {
    hub.publish_state(i, state);
    hub.publish_frame(i, frame);
  }

  web::HttpSettings settings;
  if (!web::parse_listen(listen, &settings.host, &settings.port, &error) ||
      !web::check_http_settings(settings, &error)) {
    console_message("framewatch demo: --serve: " + error);
    return 1;
  }
  const web::Archive archive = web::catalogue_archive(catalogue.get());
  std::unique_ptr<web::WebServer> server = web::WebServer::start(settings, &hub, &archive, &error);
  // A failed start on a nonzero port is retried once with port 0. The printed address uses
  // `server->port()`, so it shows the port actually bound.
  if (!server && settings.port != 0) {
    settings.port = 0;  // taken: any free port will do for a demo
    server = web::WebServer::start(settings, &hub, &archive, &error);
  }
  if (!server) {
    console_message("framewatch demo: " + error);
    return 1;
  }
  StopSignals signals;
  std::printf("\nthe demo's recording and events: %s (Ctrl-C ends)\n",
              web_address(settings, server->port()).c_str());
  std::fflush(stdout);
  while (!stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server->stop();
  return 0;
}

}  // namespace framewatch
