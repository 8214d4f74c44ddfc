// The page of the demo's results: the web view served over what the demo's
// watch recorded (its catalogue, segments and snapshots) until the user
// stops it.
#ifndef FRAMEWATCH_DEMO_PAGE_H
#define FRAMEWATCH_DEMO_PAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace framewatch {

// Serves the page and API on `listen` ("ADDR:PORT", a loopback address;
// when the port is taken, any free one) over the catalogue in
// `recording_dir`, with `picture` (packed RGB, width x height) as each
// camera's latest image, and prints its address on standard output. Returns
// at SIGINT or SIGTERM: 0, or 1 after saying why when the catalogue cannot
// be read or nothing can be listened on.
int serve_demo_page(const std::string &recording_dir, const std::string &listen,
                    const std::vector<uint8_t> &picture, int32_t width, int32_t height);

}  // namespace framewatch

#endif
