// A live camera stand-in on 127.0.0.1: serves JPEG pictures as an MJPEG
// stream over HTTP (multipart/x-mixed-replace), one picture per interval of
// wall-clock time, the way network cameras do.
#ifndef FRAMEWATCH_FEED_H
#define FRAMEWATCH_FEED_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace framewatch {

class MjpegFeed {
 public:
  // pictures: JPEG files in playing order. Each connection first gets
  // `lead_in` copies of the first picture at once (a reader probing the
  // stream consumes them), then every picture paced by interval_ms.
  MjpegFeed(std::vector<std::vector<uint8_t>> pictures, int32_t interval_ms, int32_t lead_in);
  ~MjpegFeed();
  MjpegFeed(const MjpegFeed &) = delete;
  MjpegFeed &operator=(const MjpegFeed &) = delete;

  bool start(std::string *error);
  void stop();
  std::string url() const;

  // Wall-clock ms at which each paced picture was sent, for the connection
  // that got furthest (a prober's connection ends early).
  std::vector<int64_t> send_times() const;

 private:
  void accept_loop();
  void serve(int client);

  std::vector<std::vector<uint8_t>> pictures_;
  int32_t interval_ms_;
  int32_t lead_in_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int64_t> best_times_;
};

}  // namespace framewatch

#endif
