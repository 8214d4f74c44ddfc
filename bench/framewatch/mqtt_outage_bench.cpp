// framewatch's MQTT queue through a broker outage, against a real Mosquitto
// on 127.0.0.1 (started by the tests' support).
//
//   build/bench/framewatch/framewatch_mqtt_outage_bench [ROUNDS]
//
// Each round connects a publisher (the default queue of 10000 events), stops
// the broker, hands the publisher N events of a typical size while it is away,
// starts the broker again and stops the publisher, which waits until the
// broker has acknowledged everything still queued. Reported per N, as the
// median and range over ROUNDS (default 5):
//   hand-over   the time publish_event takes per event while the broker is away
//   reconnect   from the broker listening again to the publisher's reconnection
//               (the retry delay left at that moment: 1 s after the loss)
//   drain       from the reconnection to the last acknowledgement
//   delivered and dropped events (the queue keeps the newest 10000).
// No peer runs beside it: the figures describe this queue's own behaviour
// through an outage, which no outside tool reproduces to divide by.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mqtt_support.h"
#include "output/mqtt_publisher.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Round {
  double handover_us = 0, reconnect_ms = 0, drain_ms = 0;
  int64_t delivered = 0, dropped = 0;
};

bool run_round(const std::string &dir, int events, Round *out) {
  Broker broker(dir, "allow_anonymous true\n", false);
  if (!broker.start()) return false;
  framewatch::MqttSettings settings;
  settings.url = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/bench";
  ReportLog reports;
  framewatch::MqttPublisher publisher(settings, "cam", reports.reporter(), true);
  std::string error;
  if (!publisher.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  Clock::time_point reconnected;
  if (!reports.wait_for("connected to")) return false;
  broker.stop();
  if (!reports.wait_for("lost the connection")) return false;

  // A typical event line of the size framewatch prints.
  const std::string event =
      R"({"event":"object_entered","time_ms":1797445131400,"frame":30,"track":1,)"
      R"("box":[32,151,50,198],"region":"bench","segment":null,"snapshot":null})";
  const auto handing = Clock::now();
  for (int i = 0; i < events; ++i) publisher.publish_event(event);
  out->handover_us = ms_between(handing, Clock::now()) * 1000.0 / events;

  const size_t seen = reports.count();
  if (!broker.start()) return false;
  const auto back = Clock::now();
  if (!reports.wait_for("connected to", seen, &reconnected)) return false;
  const framewatch::MqttTotals totals = publisher.stop(std::chrono::seconds(120));
  out->reconnect_ms = ms_between(back, reconnected);
  out->drain_ms = ms_between(reconnected, Clock::now());
  out->delivered = totals.delivered;
  out->dropped = totals.dropped;
  return totals.undelivered == 0;
}

void print_figure(const char *name, std::vector<double> values, const char *unit) {
  std::sort(values.begin(), values.end());
  std::printf("  %-10s %9.1f %s (%.1f-%.1f)\n", name, values[values.size() / 2], unit,
              values.front(), values.back());
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TempDir dir;
  for (int events : {1000, 10000, 30000}) {
    std::vector<double> handover, reconnect, drain;
    int64_t delivered = 0, dropped = 0;
    for (int r = 0; r < rounds; ++r) {
      Round round;
      if (!run_round(dir.path(), events, &round)) {
        std::fprintf(stderr, "round %d with %d events failed\n", r, events);
        return 1;
      }
      handover.push_back(round.handover_us);
      reconnect.push_back(round.reconnect_ms);
      drain.push_back(round.drain_ms);
      delivered = round.delivered;
      dropped = round.dropped;
    }
    std::printf("%d events during the outage, queue of 10000: %lld delivered, %lld dropped\n",
                events, static_cast<long long>(delivered), static_cast<long long>(dropped));
    print_figure("hand-over", handover, "us/event");
    print_figure("reconnect", reconnect, "ms");
    print_figure("drain", drain, "ms");
  }
  return 0;
}
