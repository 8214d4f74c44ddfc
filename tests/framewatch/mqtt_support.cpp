#include "mqtt_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "process.h"

namespace {

// A port no one listens on at the moment, from the system's own choice.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

Child::Child(const std::vector<std::string> &argv) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : out_pipe) close(fd);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid_ < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    closed_ = true;
    return;
  }
  reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { read_loop(out, err); });
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void Child::read_loop(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool Child::wait_for(const std::function<bool(const std::string &, const std::string &)> &ready,
                     int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return ready(out_, err_); });
}

int Child::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ended =
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return closed_; });
    lock.unlock();
    if (!ended) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    exit_code_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (reader_.joinable()) reader_.join();
  return exit_code_;
}

void Child::send_signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::string Child::out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string Child::err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

Broker::Broker(const std::string &dir, const std::string &extra_config)
    : dir_(dir), port_(free_port()) {
  // Run as root, the broker would switch to its own user, which cannot read this folder.
  const passwd *me = getpwuid(geteuid());
  std::ofstream(dir_ + "/mosquitto.conf")
      << "listener " << port_ << " 127.0.0.1\n"
      << "persistence true\npersistence_location " << dir_ << "/\n"
      << "log_dest stderr\nlog_type all\n"
      << "user " << (me ? me->pw_name : "root") << "\n"
      << extra_config;
}

Broker::~Broker() { stop(); }

bool Broker::start() {
  process_ = std::make_unique<Child>(
      std::vector<std::string>{MOSQUITTO_EXE, "-c", dir_ + "/mosquitto.conf"});
  return process_->wait_for(
      [](const std::string &, const std::string &err) { return contains(err, " running"); }, 20000);
}

void Broker::stop() {
  if (!process_) return;
  process_->send_signal(SIGTERM);
  process_->wait_exit(20000);
  process_.reset();
}

bool Broker::wait_log(const std::string &text, int timeout_ms, size_t count) const {
  auto enough = [&](const std::string &, const std::string &err) {
    size_t found = 0;
    for (size_t at = err.find(text); at != std::string::npos && found < count;
         at = err.find(text, at + 1))
      ++found;
    return found >= count;
  };
  return process_ && process_->wait_for(enough, timeout_ms);
}

std::string Broker::log() const { return process_ ? process_->err() : ""; }

std::unique_ptr<Child> subscribe(const Broker &broker, const std::vector<std::string> &topics,
                                 const std::string &id, const std::vector<std::string> &extra) {
  std::vector<std::string> argv = {MOSQUITTO_SUB_EXE,
                                   "-h",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(broker.port()),
                                   "-v",
                                   "-q",
                                   "1",
                                   "-c",
                                   "-i",
                                   id};
  argv.insert(argv.end(), extra.begin(), extra.end());
  for (const std::string &topic : topics) {
    argv.push_back("-t");
    argv.push_back(topic);
  }
  auto child = std::make_unique<Child>(argv);
  broker.wait_log("Sending SUBACK to " + id, 20000);
  return child;
}

std::vector<std::string> lines_after(const std::string &text, const std::string &prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    if (text.compare(start, prefix.size(), prefix) == 0)
      lines.push_back(text.substr(start + prefix.size(), end - start - prefix.size()));
    start = end + 1;
  }
  return lines;
}

std::string retained(const Broker &broker, const std::string &topic,
                     const std::vector<std::string> &extra) {
  std::vector<std::string> argv = {MOSQUITTO_SUB_EXE,
                                   "-h",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(broker.port()),
                                   "-t",
                                   topic,
                                   "-C",
                                   "1",
                                   "-W",
                                   "10",
                                   "-N"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ProcessResult r = run_process(argv, 30000);
  return r.exit_code == 0 ? r.out : "";
}
