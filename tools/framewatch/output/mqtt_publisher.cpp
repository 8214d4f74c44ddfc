#include "output/mqtt_publisher.h"

#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "output/naming.h"

namespace framewatch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 30;
constexpr size_t kEventsInFlight = 20;  // events handed to one connection before acknowledgements
constexpr int kLoopWaitMs = 50;         // how soon a queued event leaves on an idle connection
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{30};

struct HandleDeleter {
  void operator()(mosquitto *handle) const { mosquitto_destroy(handle); }
};
using Handle = std::unique_ptr<mosquitto, HandleDeleter>;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string error_text(int code, int saved_errno) {
  if (code == MOSQ_ERR_ERRNO) return std::strerror(saved_errno);
  return mosquitto_strerror(code);
}

// One event on its way: kept until the broker acknowledges it.
struct Outgoing {
  int64_t seq = 0;
  std::string payload;
  int mid = 0;  // message id on the current connection; 0: not handed to it
  bool acked = false;
};

// A retained topic of which only the newest value matters.
struct Slot {
  std::string payload;
  bool has = false;      // a value was ever given
  bool pending = false;  // the newest value still has to be handed to the connection
  int mid = 0;           // message id of the value in flight; 0: none
};

// A message picked for sending, outside the lock.
struct Send {
  enum Kind { Event, Status, Snapshot } kind;
  int64_t seq;
  const std::string *topic;
  std::string payload;
  bool retain;
};

}  // namespace

struct MqttPublisher::State {
  MqttSettings settings;
  MqttAddress address;
  std::string camera;
  Reporter report;
  bool verbose = false;
  std::string shown_url;  // the URL with its credentials masked
  std::string events_topic, status_topic, snapshot_topic;

  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::deque<Outgoing> queue;  // oldest first; seq numbers run without gaps
  int64_t next_seq = 0;
  Slot status;
  Slot snapshot;
  MqttTotals totals;
  bool connected = false;  // the current connection was accepted
  bool refused = false;    // the current connection was refused by the broker
  bool ever_connected = false;
  bool stopping = false;
  Clock::time_point deadline;  // while stopping: when to give up delivering
  std::string last_problem;    // the fault reported last, so each is reported once
  bool overflow_reported = false;
  int64_t dropped_reported = 0;
  std::thread thread;

  // Network thread.
  void run();
  bool serve(mosquitto *handle);
  Handle new_handle(std::string *error);
  std::vector<Send> pick_locked();
  void sent_locked(const Send &send, int mid);
  void acknowledged(int mid);
  void connection_ended_locked();
  bool drained_locked() const;
  void problem(const std::string &text);

  static void on_connect(mosquitto *, void *self, int code);
  static void on_publish(mosquitto *, void *self, int mid);
};

void MqttPublisher::State::problem(const std::string &text) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (text == last_problem) return;
    last_problem = text;
  }
  report("framewatch: mqtt: " + text + "; events are kept and the connection is retried");
}

Handle MqttPublisher::State::new_handle(std::string *error) {
  Handle handle(mosquitto_new(nullptr, true, this));
  if (!handle) {
    *error = "cannot create an MQTT client";
    return nullptr;
  }
  mosquitto_int_option(handle.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  int code = mosquitto_will_set(handle.get(), status_topic.c_str(), 7, "offline", 1, true);
  if (code == MOSQ_ERR_SUCCESS && !address.user.empty())
    code = mosquitto_username_pw_set(handle.get(), address.user.c_str(),
                                     address.has_password ? address.password.c_str() : nullptr);
  if (code == MOSQ_ERR_SUCCESS && address.tls) {
    if (!settings.ca_file.empty())
      code = mosquitto_tls_set(handle.get(), settings.ca_file.c_str(), nullptr, nullptr, nullptr,
                               nullptr);
    else
      code = mosquitto_int_option(handle.get(), MOSQ_OPT_TLS_USE_OS_CERTS, 1);
  }
  if (code != MOSQ_ERR_SUCCESS) {
    *error = "cannot set up the MQTT client for " + shown_url + ": " + mosquitto_strerror(code);
    if (address.tls && !settings.ca_file.empty())
      *error += " (is " + settings.ca_file + " a readable PEM file?)";
    return nullptr;
  }
  mosquitto_connect_callback_set(handle.get(), on_connect);
  mosquitto_publish_callback_set(handle.get(), on_publish);
  return handle;
}

void MqttPublisher::State::on_connect(mosquitto *, void *self, int code) {
  State *state = static_cast<State *>(self);
  std::string line;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (code != 0) {
      state->refused = true;
      line = state->shown_url + " refused the connection: " + mosquitto_connack_string(code);
    } else {
      state->connected = true;
      state->ever_connected = true;
      state->status.pending = true;  // the last will may have replaced it
      state->snapshot.pending = state->snapshot.has;
      if (state->verbose || !state->last_problem.empty()) {
        std::string dropped;
        if (state->totals.dropped > state->dropped_reported)
          dropped = "; " + std::to_string(state->totals.dropped - state->dropped_reported) +
                    " oldest events were dropped from the full queue";
        state->report("framewatch: mqtt: connected to " + state->shown_url + dropped);
        state->dropped_reported = state->totals.dropped;
      }
      state->last_problem.clear();
      state->overflow_reported = false;
    }
  }
  if (!line.empty()) state->problem(line);
}

void MqttPublisher::State::on_publish(mosquitto *, void *self, int mid) {
  static_cast<State *>(self)->acknowledged(mid);
}

void MqttPublisher::State::acknowledged(int mid) {
  std::lock_guard<std::mutex> lock(mutex);
  for (Slot *slot : {&status, &snapshot})
    if (slot->mid == mid) {
      slot->mid = 0;
      wake.notify_all();
      return;
    }
  for (Outgoing &item : queue) {
    if (item.mid == 0) break;  // handed-over events form the front of the queue
    if (item.mid == mid && !item.acked) {
      item.acked = true;
      totals.delivered += 1;
      break;
    }
  }
  while (!queue.empty() && queue.front().acked) queue.pop_front();
  wake.notify_all();
}

std::vector<Send> MqttPublisher::State::pick_locked() {
  std::vector<Send> sends;
  if (!connected) return sends;
  if (status.pending && status.mid == 0) {
    sends.push_back({Send::Status, 0, &status_topic, status.payload, true});
    status.pending = false;
  }
  size_t in_flight = 0;
  for (const Outgoing &item : queue) {
    if (in_flight >= kEventsInFlight) break;
    in_flight += 1;
    if (item.mid != 0 || item.acked) continue;
    sends.push_back({Send::Event, item.seq, &events_topic, item.payload, false});
  }
  if (snapshot.pending && snapshot.mid == 0) {
    sends.push_back({Send::Snapshot, 0, &snapshot_topic, snapshot.payload, true});
    snapshot.pending = false;
  }
  return sends;
}

void MqttPublisher::State::sent_locked(const Send &send, int mid) {
  if (send.kind == Send::Status) {
    status.mid = mid;
  } else if (send.kind == Send::Snapshot) {
    snapshot.mid = mid;
  } else if (!queue.empty() && send.seq >= queue.front().seq) {
    size_t index = static_cast<size_t>(send.seq - queue.front().seq);
    if (index < queue.size()) queue[index].mid = mid;
  }
}

// Whatever the lost connection had not acknowledged goes out again on the next.
void MqttPublisher::State::connection_ended_locked() {
  connected = false;
  refused = false;
  for (Outgoing &item : queue) item.mid = 0;
  for (Slot *slot : {&status, &snapshot})
    if (slot->mid != 0) {
      slot->mid = 0;
      slot->pending = true;
    }
}

bool MqttPublisher::State::drained_locked() const {
  return queue.empty() && !status.pending && status.mid == 0 && !snapshot.pending &&
         snapshot.mid == 0;
}

// Runs one connection until it ends; true when the broker accepted it.
bool MqttPublisher::State::serve(mosquitto *handle) {
  for (;;) {
    int code = mosquitto_loop(handle, kLoopWaitMs, 1);
    int saved_errno = errno;
    std::unique_lock<std::mutex> lock(mutex);
    const bool accepted = connected;
    if (code != MOSQ_ERR_SUCCESS) {
      // A refusal was reported as such: the socket the broker then closes is
      // no second fault (read before the connection's state is cleared).
      const bool quiet_end = stopping || refused;
      connection_ended_locked();
      lock.unlock();
      if (!quiet_end)
        problem((accepted ? "lost the connection to " : "cannot connect to ") + shown_url + ": " +
                error_text(code, saved_errno));
      return accepted;
    }
    if (stopping && accepted && drained_locked()) {
      lock.unlock();
      mosquitto_disconnect(handle);  // a clean end: the broker keeps the "offline" just published
      mosquitto_loop(handle, kLoopWaitMs, 1);
      lock.lock();
      connected = false;
      return true;
    }
    // Out of time: the socket closes without a goodbye, so the broker
    // publishes the last will ("offline") itself.
    if (stopping && Clock::now() >= deadline) {
      connected = false;
      return accepted;
    }
    std::vector<Send> sends = pick_locked();
    lock.unlock();
    for (const Send &send : sends) {
      int mid = 0;
      int result = mosquitto_publish(handle, &mid, send.topic->c_str(),
                                     static_cast<int>(send.payload.size()), send.payload.data(), 1,
                                     send.retain);
      lock.lock();
      if (result == MOSQ_ERR_SUCCESS) {
        sent_locked(send, mid);
      } else if (send.kind == Send::Status) {
        status.pending = true;
      } else if (send.kind == Send::Snapshot) {
        snapshot.pending = true;
      }  // an event not handed over keeps mid 0 and is picked again
      lock.unlock();
    }
  }
}

void MqttPublisher::State::run() {
  // A write to a connection the broker has closed must fail with EPIPE here,
  // not end the process (TLS writes cannot ask for that per call).
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  auto delay = std::chrono::duration_cast<Clock::duration>(kFirstRetry);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping && (drained_locked() || Clock::now() >= deadline)) break;
      // Never reached the broker and nothing to deliver: nothing to wait for.
      if (stopping && !ever_connected && queue.empty() && !snapshot.pending) break;
    }
    std::string error;
    Handle handle = new_handle(&error);
    bool accepted = false;
    if (!handle) {
      problem(error);
    } else {
      int code =
          mosquitto_connect(handle.get(), address.host.c_str(), address.port, kKeepAliveSeconds);
      int saved_errno = errno;
      if (code == MOSQ_ERR_SUCCESS)
        accepted = serve(handle.get());
      else
        problem("cannot connect to " + shown_url + ": " + error_text(code, saved_errno));
    }
    handle.reset();
    std::unique_lock<std::mutex> lock(mutex);
    connection_ended_locked();
    if (stopping && (drained_locked() || Clock::now() >= deadline)) break;
    if (accepted) delay = kFirstRetry;
    auto until = Clock::now() + delay;
    if (stopping) until = std::min(until, deadline);
    wake.wait_until(lock, until, [&] { return stopping && Clock::now() >= deadline; });
    if (!accepted) delay = std::min<Clock::duration>(delay * 2, kLongestRetry);
  }
}

MqttPublisher::MqttPublisher(MqttSettings settings, std::string camera, Reporter report,
                             bool verbose)
    : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  state_->camera = std::move(camera);
  state_->report = std::move(report);
  state_->verbose = verbose;
  state_->status.payload = "online";
  state_->status.has = true;
  state_->shown_url = shown_source(state_->settings.url);
}

MqttPublisher::~MqttPublisher() { stop(std::chrono::milliseconds(0)); }

bool MqttPublisher::start(std::string *error) {
  State &s = *state_;
  if (!parse_mqtt_url(s.settings.url, &s.address, error)) return false;
  if (!s.settings.ca_file.empty() && !s.address.tls) {
    *error = "--mqtt-ca needs an mqtts:// URL";
    return false;
  }
  if (s.settings.queue_limit < 1) {
    *error = "the MQTT queue must hold at least one event";
    return false;
  }
  s.events_topic = mqtt_topic(s.address, s.camera, "events");
  s.status_topic = mqtt_topic(s.address, s.camera, "status");
  s.snapshot_topic = mqtt_topic(s.address, s.camera, "snapshot");
  init_library();
  if (!s.new_handle(error)) return false;  // settings that no connection could use
  s.thread = std::thread([&s] { s.run(); });
  return true;
}

void MqttPublisher::publish_event(std::string json) {
  State &s = *state_;
  bool first_overflow = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.totals.queued += 1;
    while (static_cast<int64_t>(s.queue.size()) >= s.settings.queue_limit) {
      if (!s.queue.front().acked) s.totals.dropped += 1;
      s.queue.pop_front();
      first_overflow = !s.overflow_reported;
      s.overflow_reported = true;
    }
    Outgoing item;
    item.seq = s.next_seq++;
    item.payload = std::move(json);
    s.queue.push_back(std::move(item));
  }
  s.wake.notify_all();
  if (first_overflow)
    s.report("framewatch: mqtt: the queue of " + std::to_string(s.settings.queue_limit) +
             " events is full; the oldest are dropped until the broker takes them");
}

void MqttPublisher::publish_snapshot(std::vector<uint8_t> png) {
  State &s = *state_;
  if (!s.settings.snapshots) return;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.snapshot.payload.assign(png.begin(), png.end());
  s.snapshot.has = true;
  s.snapshot.pending = true;
  s.wake.notify_all();
}

void MqttPublisher::set_status(const std::string &status) {
  State &s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.status.payload == status) return;
  s.status.payload = status;
  s.status.pending = true;
  s.wake.notify_all();
}

MqttTotals MqttPublisher::stop(std::chrono::milliseconds grace) {
  State &s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.stopping) {
      s.stopping = true;
      s.deadline = Clock::now() + grace;
      s.status.payload = "offline";
      s.status.pending = true;
    }
  }
  s.wake.notify_all();
  if (s.thread.joinable()) s.thread.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  MqttTotals totals = s.totals;
  totals.undelivered = 0;
  for (const Outgoing &item : s.queue) totals.undelivered += item.acked ? 0 : 1;
  return totals;
}

const std::string &MqttPublisher::events_topic() const { return state_->events_topic; }

int64_t MqttPublisher::waiting() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::count_if(state_->queue.begin(), state_->queue.end(),
                       [](const Outgoing &item) { return !item.acked; });
}

}  // namespace framewatch
