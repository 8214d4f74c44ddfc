/* tracksift: moving objects in a series of pictures, tracked, and the events
 * they raise against rules (regions they enter and leave, lines they cross).
 *
 * One analysis follows one camera or one file: create it for the pictures'
 * size and the rules, feed it every picture in order with its time, and read
 * back after each picture the events it raised and the objects that count
 * (those that have moved). Pictures are packed RGB24, width x height x 3
 * bytes, rows packed, top row first. Coordinates are pixels of that size, x
 * to the right, y downward; a box is left, top, right, bottom with right and
 * bottom one past the last column and row.
 *
 * Rules are a JSON document:
 *   {"min_area": 0.002,
 *    "regions": [{"name": "door", "points": [[x, y], ...], "anchor": "bottom"}],
 *    "lines": [{"name": "gate", "from": [x, y], "to": [x, y],
 *               "direction": "left-to-right", "anchor": "center"}]}
 * with coordinates in 0..1 of the picture, min_area a share of its area.
 *
 * An analysis is used by one thread at a time; different analyses are
 * independent. Text returned to the caller is freed with tracksift_free_text. */
#ifndef TRACKSIFT_H
#define TRACKSIFT_H

#include <stdint.h>

#define TRACKSIFT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Event kinds. */
enum {
  TRACKSIFT_MOTION_STARTED = 0, /* the first object that counts since all were gone */
  TRACKSIFT_MOTION_ENDED = 1,   /* the last such object went out of view */
  TRACKSIFT_OBJECT_ENTERED = 2, /* an object's anchor point came into a region */
  TRACKSIFT_OBJECT_LEFT = 3,    /* it left the region, or went out of view inside it */
  TRACKSIFT_LINE_CROSSED = 4    /* an object's anchor point crossed a line */
};

/* Directions of a crossing, left and right as seen walking along the line
 * from its "from" point to its "to" point. */
enum { TRACKSIFT_RIGHT_TO_LEFT = 0, TRACKSIFT_LEFT_TO_RIGHT = 1 };

typedef struct TrackSift TrackSift; /* one analysis; opaque */

typedef struct TrackSiftBox {
  int32_t left, top, right, bottom;
} TrackSiftBox;

/* One event of the last picture fed. */
typedef struct TrackSiftEvent {
  int32_t kind;      /* TRACKSIFT_MOTION_STARTED ... TRACKSIFT_LINE_CROSSED */
  int64_t frame;     /* the picture's number, as fed */
  int64_t time_ms;   /* the picture's time, as fed */
  int32_t track;     /* the object's track number, from 1, lasting while it is in view */
  TrackSiftBox box;  /* the object's box in the picture */
  const char *rule;  /* region or line name ("" for motion events); owned by the
                        analysis, valid until the next tracksift_feed or tracksift_free */
  int32_t direction; /* TRACKSIFT_LINE_CROSSED: TRACKSIFT_RIGHT_TO_LEFT or _LEFT_TO_RIGHT */
} TrackSiftEvent;

/* One object that counts in the last picture fed. */
typedef struct TrackSiftObject {
  int32_t track;
  TrackSiftBox box;
  int32_t area; /* pixels of the object (not of its box) */
} TrackSiftObject;

/* What the host knows about a picture beyond the analysis, for the JSON lines. */
typedef struct TrackSiftPlace {
  int64_t time_ms;      /* printed as "time_ms"; below 0: null */
  int64_t media_ms;     /* the picture's time in a file; below 0: left out */
  const char *camera;   /* the camera's name; null or "": left out */
  const char *segment;  /* recording segment holding the picture; null or "": null */
  const char *snapshot; /* picture file written for the event; null or "": null */
} TrackSiftPlace;

/* Creates an analysis for pictures of width x height (each 1..16384) with the
 * rules in `rules_json` (null: no rules; motion events only), named
 * `rules_name` in messages (null: "rules"). Returns null when the size is out
 * of range, the rules do not parse or a line of them is shorter than one
 * pixel at this size, or memory runs out; then, when `error` is not null,
 * *error is set to a message saying which and where ("<name>: <place>:
 * <fault>"), to be freed with tracksift_free_text, or to null when even that
 * cannot be allocated. Nothing else is left behind. */
TRACKSIFT_API TrackSift *tracksift_create(int32_t width, int32_t height, const char *rules_json,
                                          const char *rules_name, char **error);

/* As tracksift_create, with the rules read from the file at `rules_path`
 * (null: no rules), named by that path in messages; a file that cannot be
 * read fails with "<path>: cannot be read". */
TRACKSIFT_API TrackSift *tracksift_create_from_file(int32_t width, int32_t height,
                                                    const char *rules_path, char **error);

/* Analyses the next picture: `rgb` holds width x height x 3 bytes and is only
 * read during the call. `frame` is the picture's number and `time_ms` its
 * time in ms (any origin, increasing), both carried by its events; the time
 * also paces how long stopped objects stay apart from the background. The
 * first picture only primes the background. Returns the number of events the
 * picture raised (0 or more), or -1 when `analysis` or `rgb` is null or
 * memory runs out; after -1 the last picture's events and objects are empty
 * (and after running out of memory the analysis may have lost what it
 * tracked, but stays usable). */
TRACKSIFT_API int32_t tracksift_feed(TrackSift *analysis, const uint8_t *rgb, int64_t frame,
                                     int64_t time_ms);

/* The events of the last picture fed, in the order they happened, and their
 * number in *count. Owned by the analysis, valid until the next tracksift_feed
 * or tracksift_free. A null analysis gives null and a count of 0. */
TRACKSIFT_API const TrackSiftEvent *tracksift_events(const TrackSift *analysis, int32_t *count);

/* The objects that count in the last picture fed (tracks seen in it that
 * have moved), oldest track first; ownership and validity as for
 * tracksift_events. */
TRACKSIFT_API const TrackSiftObject *tracksift_objects(const TrackSift *analysis, int32_t *count);

/* Event `index` of the last picture as one line of JSON without the line
 * feed: {"event":NAME[,"camera":C],"time_ms":T[,"media_ms":M],"frame":F,
 * "track":ID,"box":[l,t,r,b][,"region":R | ,"line":L,"direction":D],
 * "segment":S,"snapshot":P}. `place` null: time_ms is the event's own,
 * media_ms and camera left out, segment and snapshot null. Returns text to be
 * freed with tracksift_free_text, or null when the analysis is null, the
 * index out of range or memory runs out. */
TRACKSIFT_API char *tracksift_event_json(const TrackSift *analysis, int32_t index,
                                         const TrackSiftPlace *place);

/* The objects of the last picture as one line of JSON without the line feed:
 * {"frame":N,"time_ms":T[,"media_ms":M],"objects":[{"track":ID,
 * "box":[l,t,r,b],"area":A},...]}, with time_ms and media_ms from `place`
 * (null: the picture's own time, no media_ms). Null when the analysis is null,
 * no picture was fed, or memory runs out; else free with tracksift_free_text. */
TRACKSIFT_API char *tracksift_objects_json(const TrackSift *analysis, const TrackSiftPlace *place);

/* "motion_started", "motion_ended", "object_entered", "object_left",
 * "line_crossed"; "unknown" for any other value. Static text. */
TRACKSIFT_API const char *tracksift_event_name(int32_t kind);

/* Frees text returned by this library; null is accepted. */
TRACKSIFT_API void tracksift_free_text(char *text);

/* Releases the analysis and sets *analysis to null; accepts a null address
 * and a null analysis. */
TRACKSIFT_API void tracksift_free(TrackSift **analysis);

#ifdef __cplusplus
}
#endif

#endif /* TRACKSIFT_H */
