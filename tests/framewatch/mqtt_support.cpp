/*
 * Runs a Mosquitto broker and mosquitto_sub clients as LiveProcess children for tests. Broker
 * writes its configuration file when built, start launches the broker and waits for its standard
 * error to say it is running, wait_log watches that same output, and stop ends it with SIGTERM.
 * subscribe and retained build mosquitto_sub command lines for a broker's port, the first as a
 * long-running child, the second as a one-shot run. ReportLog gathers a publisher's report lines
 * with their arrival times and lets a test block until one appears.
 */
#include "mqtt_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace {

// A port no one listens on at the moment, from the system's own choice.
int free_port() {
  // Binding port 0 lets the system pick a free port, read back by getsockname; 0 is returned when
  // bind or getsockname fails.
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

// port_ is chosen before the file is written because the listener line needs it; persistence in
// dir_ keeps sessions and retained messages across a restart.
Broker::Broker(const std::string &dir, const std::string &extra_config, bool log_messages)
    : dir_(dir), port_(free_port()) {
  // Run as root, the broker would switch to its own user, which cannot read this folder.
  const passwd *me = getpwuid(geteuid());
  std::ofstream(dir_ + "/mosquitto.conf")
      << "listener " << port_ << " 127.0.0.1\n"
      << "persistence true\npersistence_location " << dir_ << "/\n"
      << "log_dest stderr\n"
      << (log_messages
              ? "log_type all\n"
              : "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n")
      << "user " << (me ? me->pw_name : "root") << "\n"
      << extra_config;
}

Broker::~Broker() { stop(); }

bool Broker::start() {
  // Each start makes a new LiveProcess, so log() holds only the current run's output.
  process_ = std::make_unique<LiveProcess>();
  if (!process_->start({MOSQUITTO_EXE, "-c", dir_ + "/mosquitto.conf"})) return false;
  // Needs log_dest stderr from the configuration; false when the broker exits or 20 s pass first.
  return process_->wait_for(
      [](const std::string &, const std::string &err) { return contains(err, " running"); }, 20000);
}

void Broker::stop() {
  if (!process_) return;
  // finish gives the broker 20 s to save its persistence and exit before killing it.
  process_->signal(SIGTERM);
  process_->finish(20000);
  process_.reset();
}

bool Broker::wait_log(const std::string &text, int timeout_ms, size_t count) const {
  // Counts matches, overlapping ones too, and stops at count; with count 2 and the text logged
  // once it keeps waiting.
  auto enough = [&](const std::string &, const std::string &err) {
    size_t found = 0;
    for (size_t at = err.find(text); at != std::string::npos && found < count;
         at = err.find(text, at + 1))
      ++found;
    return found >= count;
  };
  // False at once when no broker has been started.
  return process_ && process_->wait_for(enough, timeout_ms);
}

std::string Broker::log() const { return process_ ? process_->err() : ""; }

namespace {

// mosquitto_sub to this broker, with the given options and topics.
std::vector<std::string> sub_command(const Broker &broker, std::vector<std::string> options,
                                     const std::vector<std::string> &topics) {
  std::vector<std::string> argv = {MOSQUITTO_SUB_EXE, "-h", "127.0.0.1", "-p",
                                   std::to_string(broker.port())};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const std::string &topic : topics) {
    argv.push_back("-t");
    argv.push_back(topic);
  }
  return argv;
}

}  // namespace

std::unique_ptr<LiveProcess> subscribe(const Broker &broker, const std::vector<std::string> &topics,
                                       const std::string &id,
                                       const std::vector<std::string> &extra) {
  // -v prints the topic before each payload; -q 1, -c and a fixed -i id make a persistent QoS 1
  // session, so the broker keeps messages for that id while the client is away.
  std::vector<std::string> options = {"-v", "-q", "1", "-c", "-i", id};
  options.insert(options.end(), extra.begin(), extra.end());
  auto child = std::make_unique<LiveProcess>();
  child->start(sub_command(broker, options, topics));
  // Waits for the broker to log the SUBACK for this id so the caller does not publish before the
  // subscription exists; the child is returned whatever the wait gives.
  broker.wait_log("Sending SUBACK to " + id, 20000);
  return child;
}

std::vector<std::string> lines_after(const std::string &text, const std::string &prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    // For example, lines_after("t/a 1\nt/b 2\n", "t/a ") gives just "1".
    if (text.compare(start, prefix.size(), prefix) == 0)
      lines.push_back(text.substr(start + prefix.size(), end - start - prefix.size()));
    start = end + 1;
  }
  return lines;
}

std::string retained(const Broker &broker, const std::string &topic,
                     const std::vector<std::string> &extra) {
  // -C 1 stops after one message, -W 10 gives up after 10 s and -N drops the line end; a nonzero
  // exit, such as that timeout with nothing retained, gives an empty string.
  std::vector<std::string> options = {"-C", "1", "-W", "10", "-N"};
  options.insert(options.end(), extra.begin(), extra.end());
  ProcessResult r = run_process(sub_command(broker, options, {topic}), 30000);
  return r.exit_code == 0 ? r.out : "";
}

framewatch::MqttPublisher::Reporter ReportLog::reporter() {
  // The callback holds this, so the ReportLog must outlive any publisher using it; each line is
  // stamped on arrival and every waiter is woken.
  return [this](const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(Clock::now(), line);
    changed_.notify_all();
  };
}

bool ReportLog::wait_for(const std::string &part, size_t skip, Clock::time_point *when) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Every wake checks all lines from skip on, so a line that came before the call still counts;
  // the first match sets *when, and false comes after 60 s without one.
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
    for (size_t i = skip; i < lines_.size(); ++i)
      if (contains(lines_[i].second, part)) {
        if (when) *when = lines_[i].first;
        return true;
      }
    return false;
  });
}

size_t ReportLog::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::string ReportLog::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const auto &line : lines_) text += line.second + "\n";
  return text;
}
