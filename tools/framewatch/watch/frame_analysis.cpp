/*
 * Wraps one tracksift handle for a source. The constructor builds it from the rules at the
 * processing size. Each call to analyse feeds one picture, reads back its events and object count,
 * writes the objects line, and turns the events into owned Event records. A picture that raised
 * events also gets one snapshot. object_records and write_snapshot read the objects tracksift
 * holds from the latest feed, so they describe the last analysed picture.
 */
#include "watch/frame_analysis.h"

#include <cstdio>
#include <cstdlib>

#include <tracksift.h>

#include "output/console.h"
#include "output/naming.h"
#include "output/objects_file.h"
#include "output/picture.h"

namespace framewatch {
namespace {

// Named after the picture and its first event.
std::string snapshot_path(const std::string &dir, const std::string &camera, int64_t frame,
                          const Event &event) {
  // The zero padding keeps names in frame order up to 999999. For example, frame 42 becomes
  // "000042", and camera "gate" gives "gate-000042-" followed by the event name.
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%06lld", static_cast<long long>(frame));
  std::string name = (camera.empty() ? "" : camera + "-") + prefix + "-" + event_name(event.kind);
  if (!event.rule.empty()) name += "-" + stream_name(event.rule);
  return dir + "/" + name + "-t" + std::to_string(event.track) + ".png";
}

tracksift::Box box_of(const TrackSiftBox &b) { return {b.left, b.top, b.right, b.bottom}; }

}  // namespace

FrameAnalysis::FrameAnalysis(const tracksift::Rules &rules, tracksift::PixelRules pixel_rules,
                             std::string snapshots_dir, std::string camera)
    : rules_(std::move(pixel_rules)),
      snapshots_dir_(std::move(snapshots_dir)),
      camera_(std::move(camera)) {
  // tracksift allocates the error text; it is copied into error_ and then released. A failure
  // without any text is recorded as "out of memory".
  char *error = nullptr;
  analysis_ = tracksift_create(rules_.width, rules_.height, tracksift::rules_to_json(rules).c_str(),
                               rules.source.empty() ? nullptr : rules.source.c_str(), &error);
  if (!analysis_) error_ = error ? error : "out of memory";
  tracksift_free_text(error);
}

FrameAnalysis::~FrameAnalysis() { tracksift_free(&analysis_); }

const TrackSiftObject *FrameAnalysis::object_records(int32_t *count) const {
  *count = 0;
  return analysis_ ? tracksift_objects(analysis_, count) : nullptr;
}

std::vector<Event> FrameAnalysis::analyse(const PictureView &picture, int64_t index) {
  // Neither a wrong-size picture nor a missing handle reaches tracksift, so the tracker state is
  // left as it was.
  if (!analysis_ || picture.width != rules_.width || picture.height != rules_.height) return {};
  // A failed feed gives no events and no objects line, and objects_ keeps the previous picture's
  // count.
  if (tracksift_feed(analysis_, picture.rgb, index, picture.time_ms) < 0) return {};
  int32_t count = 0;
  const TrackSiftEvent *found = tracksift_events(analysis_, &count);
  int32_t object_count = 0;
  // Called only for the count, which objects() reports.
  tracksift_objects(analysis_, &object_count);
  objects_ = static_cast<size_t>(object_count);
  const int64_t time_ms = wall_clock_ ? picture.time_ms : -1;
  if (objects_file_ && objects_file_->is_open()) {
    const TrackSiftPlace place{time_ms, picture.media_ms, nullptr, nullptr, nullptr};
    char *line = tracksift_objects_json(analysis_, &place);
    // A null line writes nothing.
    if (line) objects_file_->write(line);
    tracksift_free_text(line);
  }
  std::vector<Event> events;
  for (int32_t i = 0; i < count; ++i) {
    Event event;
    event.kind = static_cast<EventKind>(found[i].kind);
    event.frame = found[i].frame;
    event.track = found[i].track;
    event.box = box_of(found[i].box);
    event.rule = found[i].rule;
    event.direction = static_cast<tracksift::Crossing>(found[i].direction);
    event.time_ms = time_ms;
    event.media_ms = picture.media_ms;
    if (picture.segment) event.segment = picture.segment;
    events.push_back(std::move(event));
  }
  // events.front() names the snapshot, so it is written only when the picture raised at least one
  // event.
  if (!snapshots_dir_.empty() && !events.empty()) {
    const std::string snapshot = write_snapshot(picture, index, events);
    for (Event &event : events) event.snapshot = snapshot;
  }
  return events;
}

// The picture with every object's box, the boxes of its events marked, and
// the rules: one picture however many events it raised.
std::string FrameAnalysis::write_snapshot(const PictureView &view, int64_t index,
                                          const std::vector<Event> &events) const {
  Picture picture(view.width, view.height, view.rgb);
  draw_rules(&picture, rules_);
  int32_t count = 0;
  // Called right after the feed in analyse, so these are this picture's objects.
  const TrackSiftObject *objects = tracksift_objects(analysis_, &count);
  for (int32_t i = 0; i < count; ++i) draw_box(&picture, box_of(objects[i].box), {40, 220, 40});
  for (const Event &event : events) draw_box(&picture, event.box, {255, 0, 255});
  std::string error;
  std::vector<uint8_t> png = encode_png(picture, &error);
  std::string path = snapshot_path(snapshots_dir_, camera_, index, events.front());
  // On failure every event of the picture carries an empty snapshot path.
  if (png.empty() || !write_file(path, png, &error)) {
    console_message("framewatch: snapshot not written: " + error);
    return "";
  }
  return path;
}

}  // namespace framewatch
