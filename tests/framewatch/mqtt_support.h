// A real MQTT broker and real clients for the tests: Mosquitto started on a
// free 127.0.0.1 port with its own configuration, and child processes whose
// output is read while they run.
#ifndef FRAMEWATCH_TEST_MQTT_SUPPORT_H
#define FRAMEWATCH_TEST_MQTT_SUPPORT_H

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A running child process; its standard output and error are collected as they come.
class Child {
 public:
  explicit Child(const std::vector<std::string> &argv);
  ~Child();  // kills the child if it still runs
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // Waits until `ready(out, err)` holds; false when it did not within timeout_ms.
  bool wait_for(const std::function<bool(const std::string &out, const std::string &err)> &ready,
                int timeout_ms);
  // Waits for the child to end; its exit code, or -1 when it was killed by a
  // signal or did not end within timeout_ms (it is then killed).
  int wait_exit(int timeout_ms);
  void send_signal(int sig);

  std::string out() const;
  std::string err() const;

 private:
  void read_loop(int out_fd, int err_fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool closed_ = false;  // both pipes reached their end
  std::thread reader_;
};

// Mosquitto on 127.0.0.1 with a configuration file of its own in `dir`; its
// sessions and retained messages persist across a stop and a start.
class Broker {
 public:
  // extra_config: more configuration lines (authentication, TLS listener options).
  Broker(const std::string &dir, const std::string &extra_config = "allow_anonymous true\n");
  ~Broker();

  bool start();  // returns once the broker listens
  void stop();   // SIGTERM, then waits for it to save and end
  int port() const { return port_; }
  std::string log() const;  // its messages so far (the current run's)
  // Waits until its log holds `text` at least `count` times; false when it
  // did not within timeout_ms.
  bool wait_log(const std::string &text, int timeout_ms, size_t count = 1) const;

 private:
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<Child> process_;
};

// A subscriber (mosquitto_sub -v, QoS 1, persistent session `id`) to `topics`.
// Returns once the broker has confirmed the subscription.
std::unique_ptr<Child> subscribe(const Broker &broker, const std::vector<std::string> &topics,
                                 const std::string &id, const std::vector<std::string> &extra = {});

// Lines of `text` that start with `prefix`, the prefix removed.
std::vector<std::string> lines_after(const std::string &text, const std::string &prefix);

// The current retained message of `topic`, as mosquitto_sub prints it (without
// a line end); empty when there is none.
std::string retained(const Broker &broker, const std::string &topic,
                     const std::vector<std::string> &extra = {});

#endif
