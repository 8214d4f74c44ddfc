#include "rtsp_camera.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

bool RtspCamera::start(std::string *error) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   RTSP_CAMERA_SCRIPT,
                                   std::to_string(port_),
                                   "--size",
                                   settings_.size,
                                   "--fps",
                                   std::to_string(settings_.fps)};
  if (!settings_.user.empty()) {
    for (const std::string &a :
         {std::string("--user"), settings_.user, std::string("--password"), settings_.password})
      argv.push_back(a);
  }
  // A restart on the same port may find it still held for a moment.
  for (int attempt = 0; attempt < 20; ++attempt) {
    server_ = std::make_unique<LiveProcess>();
    if (!server_->start(argv)) return (*error = "cannot start the RTSP server", false);
    if (server_->wait_for([](const std::string &out,
                             const std::string &) { return !lines_with(out, {"ready "}).empty(); },
                          30000)) {
      port_ = std::atoi(lines_with(server_->out(), {"ready "})[0].substr(6).c_str());
      return true;
    }
    *error = "RTSP server did not start: " + server_->err();
    server_->finish(5000);
    if (port_ == 0) return false;
    // The old listener may not be gone yet: a fresh process tries again.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

void RtspCamera::stop() {
  if (!server_) return;
  server_->signal(SIGCONT);
  server_->signal(SIGKILL);
  server_->finish(10000);
  server_.reset();
}

void RtspCamera::freeze() {
  if (server_) server_->signal(SIGSTOP);
}

void RtspCamera::thaw() {
  if (server_) server_->signal(SIGCONT);
}

std::string RtspCamera::url(const std::string &user, const std::string &password) const {
  const std::string credentials = user.empty() ? "" : user + ":" + password + "@";
  return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(port_) + "/cam";
}

SilentServer::SilentServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
}

// Connections wait in the backlog, accepted by the kernel, never answered.
SilentServer::~SilentServer() {
  if (listener_ >= 0) close(listener_);
}
