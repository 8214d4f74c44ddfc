// The C interface: one Analyzer behind an opaque handle, with the last
// picture's events and objects kept as records for the caller to read.
#include "tracksift.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "analysis.h"
#include "event_json.h"
#include "json_document.h"
#include "rules.h"

// The opaque handle: one Analyzer for the picture size it was made for, plus the last fed
// picture's result and the flat records built from it. Each event record's rule pointer points
// into a string held in `last`, so the records stay valid only until the next feed or free.
struct TrackSift {
  explicit TrackSift(const tracksift::PixelRules &pixel_rules)
      : analyzer(pixel_rules, tracksift::detector_settings_for(pixel_rules),
                 tracksift::tracker_settings_for(pixel_rules)) {}

  tracksift::Analyzer analyzer;
  // Stays false until a picture has been processed; tracksift_objects_json returns null until
  // then.
  bool fed = false;
  int64_t frame = 0;  // the last picture's number and time, as fed
  int64_t time_ms = 0;
  tracksift::FrameResult last;  // the last picture's events and objects
  std::vector<TrackSiftEvent> events;
  std::vector<TrackSiftObject> objects;
};

namespace {

using tracksift::Box;

constexpr int32_t kLargestSide = 16384;

// A copy of `text` in malloc'd memory, or null when there is none to spare.
char *copy_text(const std::string &text) {
  // One extra byte so that the terminating null of c_str() is copied too. The caller releases the
  // copy with tracksift_free_text, whose std::free matches this malloc.
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void set_error(char **error, const std::string &message) {
  // A null `error` drops the message. If the copy cannot be allocated, *error is left null.
  if (error) *error = copy_text(message);
}

TrackSiftBox box_record(const Box &box) { return {box.left, box.top, box.right, box.bottom}; }

// The rules at the analysis's size and the analysis itself; null with
// *message set on failure.
TrackSift *create(int32_t width, int32_t height, const tracksift::Rules &rules,
                  std::string *message) {
  if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) {
    *message = "the picture size " + std::to_string(width) + "x" + std::to_string(height) +
               " is out of range (each side 1.." + std::to_string(kLargestSide) + ")";
    return nullptr;
  }
  tracksift::PixelRules pixel_rules;
  // to_pixels fills *message itself, for example when a line is shorter than one pixel at this
  // size.
  if (!tracksift::to_pixels(rules, width, height, &pixel_rules, message)) return nullptr;
  auto *analysis = new TrackSift(pixel_rules);
  if (!analysis->analyzer.ok()) {
    delete analysis;
    *message = "cannot allocate the background model";
    return nullptr;
  }
  return analysis;
}

// Reads the rules with `read` (a callable (Rules *, std::string *message)
// -> bool) and makes the analysis; null with *error set on failure.
template <typename Read>
TrackSift *create_with(int32_t width, int32_t height, char **error, Read &&read) {
  // Cleared first, so that on success *error is null.
  if (error) *error = nullptr;
  std::string message;
  try {
    tracksift::Rules rules;
    // create runs only when reading succeeded; otherwise the reader's message is the one passed
    // on.
    TrackSift *analysis = read(&rules, &message) ? create(width, height, rules, &message) : nullptr;
    if (!analysis) set_error(error, message);
    return analysis;
  } catch (const std::bad_alloc &) {
    // A bad_alloc from reading, converting or constructing becomes this fixed message, with no
    // partial handle returned.
    set_error(error, "out of memory");
    return nullptr;
  }
}

tracksift::EventPlace event_place(const TrackSiftPlace &place) {
  tracksift::EventPlace out;
  out.media_ms = place.media_ms;
  // A null string in the place leaves that field of EventPlace at its default.
  if (place.camera) out.camera = place.camera;
  if (place.segment) out.segment = place.segment;
  if (place.snapshot) out.snapshot = place.snapshot;
  return out;
}

// Runs `work`, which makes text, and hands the text over; null when memory runs out.
template <typename Work>
char *text_or_null(Work &&work) {
  try {
    return copy_text(work());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

TrackSift *tracksift_create(int32_t width, int32_t height, const char *rules_json,
                            const char *rules_name, char **error) {
  return create_with(width, height, error, [&](tracksift::Rules *rules, std::string *message) {
    // A null rules_json reads as default Rules: no regions, lines or masks, and the default
    // min_area. A null name is shown as "rules" in messages.
    return !rules_json ||
           tracksift::parse_rules(rules_json, rules_name ? rules_name : "rules", rules, message);
  });
}

TrackSift *tracksift_create_from_file(int32_t width, int32_t height, const char *rules_path,
                                      char **error) {
  return create_with(width, height, error, [&](tracksift::Rules *rules, std::string *message) {
    // As above, a null path means default rules.
    return !rules_path || tracksift::load_rules(rules_path, rules, message);
  });
}

int32_t tracksift_feed(TrackSift *analysis, const uint8_t *rgb, int64_t frame, int64_t time_ms) {
  if (!analysis) return -1;
  // The records are cleared before rgb is checked, so a refused or failed feed never leaves the
  // previous picture's events or objects to read.
  analysis->events.clear();
  analysis->objects.clear();
  analysis->last = {};
  if (!rgb) return -1;
  try {
    analysis->last = analysis->analyzer.process(frame, time_ms, rgb);
    analysis->fed = true;
    analysis->frame = frame;
    analysis->time_ms = time_ms;
    // The kind and direction enums are passed on as their int32_t values.
    for (const tracksift::Event &e : analysis->last.events)
      analysis->events.push_back({static_cast<int32_t>(e.kind), e.frame, e.time_ms, e.track,
                                  box_record(e.box), e.rule.c_str(),
                                  static_cast<int32_t>(e.direction)});
    // Objects come only from tracks seen in this picture; tracks coasting unseen are not listed.
    for (const tracksift::Track &t : analysis->last.seen)
      analysis->objects.push_back({t.id, box_record(t.box), t.area});
  } catch (const std::bad_alloc &) {
    analysis->events.clear();
    analysis->objects.clear();
    analysis->last = {};
    return -1;
  }
  // On success this returns the event count, which may be 0; on failure it returns -1.
  return static_cast<int32_t>(analysis->events.size());
}

const TrackSiftEvent *tracksift_events(const TrackSift *analysis, int32_t *count) {
  // A null handle gives a count of 0. The pointer is null when there are no records.
  if (count) *count = analysis ? static_cast<int32_t>(analysis->events.size()) : 0;
  return analysis && !analysis->events.empty() ? analysis->events.data() : nullptr;
}

const TrackSiftObject *tracksift_objects(const TrackSift *analysis, int32_t *count) {
  if (count) *count = analysis ? static_cast<int32_t>(analysis->objects.size()) : 0;
  return analysis && !analysis->objects.empty() ? analysis->objects.data() : nullptr;
}

char *tracksift_event_json(const TrackSift *analysis, int32_t index, const TrackSiftPlace *place) {
  // The index is checked against the stored events, which are the same ones the records were built
  // from.
  if (!analysis || index < 0 || static_cast<size_t>(index) >= analysis->last.events.size())
    return nullptr;
  return text_or_null([&] {
    tracksift::Event event = analysis->last.events[static_cast<size_t>(index)];
    if (!place) return tracksift::event_to_json(event, {});
    // The place's time overrides the event's time, but only on this copy; the stored event is not
    // changed.
    event.time_ms = place->time_ms;
    return tracksift::event_to_json(event, event_place(*place));
  });
}

char *tracksift_objects_json(const TrackSift *analysis, const TrackSiftPlace *place) {
  if (!analysis || !analysis->fed) return nullptr;
  return text_or_null([&] {
    // Without a place, the time is the one fed and media_ms is -1.
    return tracksift::objects_to_json(analysis->frame, place ? place->time_ms : analysis->time_ms,
                                      place ? place->media_ms : -1, analysis->last.seen);
  });
}

const char *tracksift_event_name(int32_t kind) {
  // Kinds outside the range are rejected before the cast, so they never reach event_name.
  if (kind < TRACKSIFT_MOTION_STARTED || kind > TRACKSIFT_LINE_CROSSED) return "unknown";
  return tracksift::event_name(static_cast<tracksift::EventKind>(kind));
}

void tracksift_free_text(char *text) { std::free(text); }

void tracksift_free(TrackSift **analysis) {
  if (!analysis) return;
  // Deleting a null handle does nothing, and nulling *analysis makes a repeated call harmless.
  delete *analysis;
  *analysis = nullptr;
}

}  // extern "C"
