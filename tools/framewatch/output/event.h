// framewatch's events: what the analysis raised for a picture, with where the
// picture lies and what was made of it, and the events about a source itself
// (lost, restored, lagging). Every output takes them in this one record.
#ifndef FRAMEWATCH_OUTPUT_EVENT_H
#define FRAMEWATCH_OUTPUT_EVENT_H

#include <cstdint>
#include <string>

#include "output/analysis_types.h"

namespace tracksift {
struct Event;
}

namespace framewatch {

// The picture kinds carry tracksift's values (TRACKSIFT_MOTION_STARTED ...).
enum class EventKind {
  MotionStarted = 0,
  MotionEnded = 1,
  ObjectEntered = 2,
  ObjectLeft = 3,
  LineCrossed = 4,
  // The source itself, not a picture: no track, box or segment.
  SourceLost,
  SourceRestored,
  Lagging,
  CaughtUp,
  // Recording paused for lack of room, and going on again.
  StorageFull,
  StorageOk,
  // Recording gave way for another reason than room (a missing folder, a
  // permission, an I/O error): frames go on, unrecorded, and a new segment
  // is tried after a segment's length; resumed with the first frame
  // recorded again.
  RecordingPaused,
  RecordingResumed,
};

// Why a source was lost.
enum class LossReason { Ended, Stalled, OpenFailed };

struct Event {
  EventKind kind = EventKind::MotionStarted;
  int64_t time_ms = 0;    // the frame's timestamp, ms since 1970; -1 unknown (printed as null)
  int64_t media_ms = -1;  // scan: the picture's time after the start of the file; -1: not printed
  int64_t frame = 0;      // index of the delivered frame, from 0
  int32_t track = 0;
  tracksift::Box box;
  std::string rule;  // region or line name; empty for motion events
  tracksift::Crossing direction = tracksift::Crossing::Both;  // line_crossed: the move's direction
  std::string segment;   // recording segment holding the frame, or empty
  std::string snapshot;  // PNG written for the event, or empty
  std::string camera;    // the camera's name in a run of several; empty: not printed
  LossReason reason = LossReason::Ended;  // source_lost only
  int64_t age_ms = 0;                     // lagging and caught_up: the frame's age when delivered
  int64_t free_bytes = -1;  // storage_full and storage_ok: the volume's free room; -1 unknown
  std::string failure;      // recording_paused: what failed, as framepipe said it (masked paths)
};

// An event of the analysis as framewatch's record, its time as raised.
Event picture_event(const tracksift::Event &event);

// True for the events about the source rather than a picture.
bool is_source_event(EventKind kind);
const char *loss_reason_name(LossReason reason);
const char *event_name(EventKind kind);

// One line of JSON, without the line feed: a picture event's line as the
// analysis writes it, or a source event's {"event", "camera", "time_ms",
// "reason" | "age_ms"}; recording_paused has "reason": what failed.
std::string event_to_json(const Event &event);

}  // namespace framewatch

#endif
