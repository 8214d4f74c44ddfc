// A live RTSP camera for tests: GStreamer's RTSP server (rtsp_camera.py, run
// with Debian's python3) serving H.264 on 127.0.0.1, which a test can stop,
// restart on the same port, or freeze with SIGSTOP.
#ifndef FRAMEWATCH_TEST_RTSP_CAMERA_H
#define FRAMEWATCH_TEST_RTSP_CAMERA_H

#include <memory>
#include <string>

#include "process.h"

class RtspCamera {
 public:
  struct Settings {
    std::string size = "320x240";
    int fps = 25;
    std::string user;  // empty: no authentication
    std::string password;
  };
  explicit RtspCamera(Settings settings) : settings_(std::move(settings)) {}
  RtspCamera() : RtspCamera(Settings{}) {}

  // Starts the server (on its previous port after a stop) and waits until it
  // listens; false with the reason in *error.
  bool start(std::string *error);
  void stop();
  void freeze();  // SIGSTOP: the server holds its connections and says nothing
  void thaw();    // SIGCONT
  int port() const { return port_; }
  // rtsp://[user:password@]127.0.0.1:PORT/cam
  std::string url(const std::string &user = "", const std::string &password = "") const;

 private:
  Settings settings_;
  int port_ = 0;
  std::unique_ptr<LiveProcess> server_;
};

// A TCP server on 127.0.0.1 that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

#endif
