/*
 * Connects one command's events to an MqttPublisher and routes the publisher's messages to the
 * console. start builds the output only when a URL is given and the publisher starts. event turns
 * source loss and recovery into status changes, forwards each JSON line and publishes each
 * distinct snapshot file once. finish stops the publisher with a five-second grace and prints the
 * totals, at most once, and the destructor calls it so the publisher is stopped even when the
 * command never does.
 */
#include "output/mqtt_output.h"

#include <fstream>
#include <iterator>

#include "output/console.h"

namespace framewatch {
namespace {

constexpr std::chrono::seconds kDeliveryGrace{5};

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty vector, which the caller skips.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// label_ is declared before publisher_, so it is already set when the publisher is built with a
// callback into message; the publisher is verbose unless quiet.
MqttOutput::MqttOutput(const MqttSettings &settings, const std::string &camera, bool quiet,
                       const std::string &label)
    : label_(label),
      publisher_(
          settings, camera, [this](const std::string &line) { message(line); }, !quiet),
      quiet_(quiet),
      snapshots_(settings.snapshots) {}

// The publisher's lines start with "framewatch: "; the camera's name goes after it.
void MqttOutput::message(const std::string &line) const {
  // With label "door", the line "framewatch: mqtt: x" becomes "framewatch: door: mqtt: x"; lines
  // without the prefix pass unchanged.
  const std::string program = "framewatch: ";
  if (label_.empty() || line.rfind(program, 0) != 0)
    console_message(line);
  else
    console_message(program + label_ + ": " + line.substr(program.size()));
}

std::unique_ptr<MqttOutput> MqttOutput::start(const MqttSettings &settings,
                                              const std::string &camera, bool quiet, bool *ok,
                                              const std::string &label) {
  *ok = true;
  // *ok was set true first, so having no URL is not a failure.
  if (settings.url.empty()) return nullptr;
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<MqttOutput> output(new MqttOutput(settings, camera, quiet, label));
  std::string error;
  if (!output->publisher_.start(&error)) {
    // The prefix lets message insert the label into the error as well.
    output->message("framewatch: " + error);
    *ok = false;
    return nullptr;
  }
  return output;
}

void MqttOutput::event(const Event &event, const std::string &json) {
  if (event.kind == EventKind::SourceLost) publisher_.set_status("lost");
  if (event.kind == EventKind::SourceRestored) publisher_.set_status("online");
  publisher_.publish_event(json);
  // The snapshot is published only when enabled, present and different from the last path sent.
  if (snapshots_ && !event.snapshot.empty() && event.snapshot != last_snapshot_) {
    last_snapshot_ = event.snapshot;
    std::vector<uint8_t> png = read_file(event.snapshot);
    if (!png.empty()) publisher_.publish_snapshot(std::move(png));
  }
}

void MqttOutput::finish() {
  if (finished_) return;
  finished_ = true;
  MqttTotals totals = publisher_.stop(kDeliveryGrace);
  // With --quiet the totals are printed only when events were lost.
  if (quiet_ && totals.dropped == 0 && totals.undelivered == 0) return;
  message("framewatch: mqtt: " + std::to_string(totals.queued) + " events, " +
          std::to_string(totals.delivered) + " delivered, " + std::to_string(totals.dropped) +
          " dropped from the full queue, " + std::to_string(totals.undelivered) + " undelivered");
}

MqttOutput::~MqttOutput() { finish(); }

}  // namespace framewatch
