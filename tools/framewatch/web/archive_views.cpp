/*
 * Answers the archive API: each handler checks its query, asks the Archive's functions for events,
 * segments or a snapshot's path, and turns the answer into a Reply. A file is served by opening
 * the path the catalogue gave and handing the descriptor to a FileSource, which the Reply owns and
 * which reads the chosen bytes with pread; ranged picks 200, 206 or 416 from the Range header. A
 * clip is cut into a temporary file that is unlinked as soon as it is opened; playback is served
 * from the PlaybackCache when the same camera and span were made before, and otherwise streamed as
 * it is produced.
 */
#include "archive_views.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "live_hub.h"
#include "playback.h"
#include "request_parse.h"
#include "wall_time.h"

namespace framewatch::web {

namespace {

constexpr int64_t kMaxClipMs = 60 * 60 * 1000;  // a clip: an hour at most
constexpr int64_t kMaxPlayMs = 10 * 60 * 1000;  // playback: ten minutes at most
constexpr int64_t kDay = 24 * 60 * 60 * 1000;
// An id outside 1 to this bound is answered as unknown without asking the catalogue.
constexpr int64_t kMaxId = INT64_MAX / 2;

std::string dump(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A body read from an open file: `length` bytes from `offset`. Owns the file.
class FileSource : public BodySource {
 public:
  // Takes over fd: the destructor closes it however the answer ends.
  FileSource(int fd, uint64_t offset, uint64_t length) : fd_(fd), offset_(offset), left_(length) {}
  ~FileSource() override { close(fd_); }
  ssize_t read(char *out, size_t max) override {
    if (left_ == 0) return 0;
    // pread takes its own offset and leaves the descriptor's position alone; each call asks for at
    // most what is left, so the body stops at exactly `length` bytes.
    const ssize_t n = pread(fd_, out, static_cast<size_t>(std::min<uint64_t>(max, left_)),
                            static_cast<off_t>(offset_));
    if (n <= 0) return -1;  // the file shrank or failed: the answer cannot be whole
    offset_ += static_cast<uint64_t>(n);
    left_ -= static_cast<uint64_t>(n);
    return n;
  }

 private:
  const int fd_;
  uint64_t offset_, left_;
};

// The range asked of a body of `size` bytes: 206 with Content-Range, the
// whole with 200, or 416. *first and *length say what to send.
Reply ranged(uint64_t size, const std::string &range_header, const std::string &type,
             uint64_t *first, uint64_t *length) {
  // Example: size 1000 and "bytes=100-199" give 206 with first 100, length 100 and "bytes
  // 100-199/1000"; any other satisfiable kind gives 200 with first 0 and length 1000.
  const ByteRange range = parse_range(range_header, size);
  if (range.kind == RangeKind::kUnsatisfiable) {
    Reply refusal = error_reply(416, "range not satisfiable");
    refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refusal;
  }
  Reply reply;
  reply.type = type;
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  *first = 0;
  *length = size;
  if (range.kind == RangeKind::kPart) {
    reply.status = 206;
    *first = range.first;
    *length = range.last - range.first + 1;
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" +
                                                    std::to_string(size));
  }
  return reply;
}

// An open file (owned from here on) as the answer.
Reply file_reply(int fd, const std::string &range_header, const std::string &type) {
  struct stat st {};
  // An empty file, or anything but a regular file, is answered as gone; each early return closes
  // fd because the caller has handed it over.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return error_reply(404, "no such file any more");
  }
  uint64_t first = 0, length = 0;
  Reply reply = ranged(static_cast<uint64_t>(st.st_size), range_header, type, &first, &length);
  if (reply.status == 416) {
    close(fd);
    return reply;
  }
  // From here the FileSource owns fd and closes it when the reply is dropped.
  reply.source = std::make_unique<FileSource>(fd, first, length);
  reply.source_size = length;
  return reply;
}

int open_file(const std::string &path) {
  // O_CLOEXEC keeps the descriptor out of child processes; O_NOCTTY keeps a terminal device from
  // becoming the controlling terminal.
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

// The camera, from and to of a clip or playback: a known camera, two times,
// `to` after `from` by at most max_ms.
bool read_span(const LiveHub &hub, const Query &query, int64_t max_ms, std::string *camera,
               int64_t *from, int64_t *to, Reply *refusal) {
  // Any parameter but these three is refused before anything else is checked.
  for (const auto &parameter : query)
    if (parameter.first != "camera" && parameter.first != "from" && parameter.first != "to") {
      *refusal = error_reply(400, "unknown query parameter");
      return false;
    }
  std::string error;
  auto it = query.find("camera");
  if (it == query.end()) {
    *refusal = error_reply(400, "camera: missing");
    return false;
  }
  *camera = it->second;
  if (hub.find_camera(*camera) < 0) {
    *refusal = error_reply(404, "no such camera");
    return false;
  }
  for (const char *key : {"from", "to"}) {
    it = query.find(key);
    // key[0] picks where the time goes: "from" writes *from, "to" writes *to; a missing key and an
    // unreadable time both give a 400 naming the key.
    if (it == query.end() || !parse_time(it->second, key[0] == 'f' ? from : to, &error)) {
      *refusal =
          error_reply(400, std::string(key) + ": " + (it == query.end() ? "missing" : error));
      return false;
    }
  }
  // `to` equal to `from` is refused while a span of exactly max_ms passes; with kMaxPlayMs the
  // message reads "by at most 10 minutes".
  if (*to <= *from || *to - *from > max_ms) {
    *refusal = error_reply(
        400, "to: expected after from, by at most " + std::to_string(max_ms / 60000) + " minutes");
    return false;
  }
  return true;
}

// camera, since and until of a listing; the rest of the parameters must be in `also`.
bool read_listing(const LiveHub &hub, const Query &query, const std::set<std::string> &also,
                  std::string *camera, int64_t *since, int64_t *until, Reply *refusal) {
  std::string error;
  *until = wall_clock_ms();
  *since = *until - kDay;
  // Remembered so that `until` given alone still moves the window.
  bool since_given = false;
  for (const auto &parameter : query) {
    const std::string &key = parameter.first;
    if (key == "camera") {
      *camera = parameter.second;
      if (hub.find_camera(*camera) < 0) {
        *refusal = error_reply(404, "no such camera");
        return false;
      }
    } else if (key == "since" || key == "until") {
      if (!parse_time(parameter.second, key == "since" ? since : until, &error)) {
        *refusal = error_reply(400, key + ": " + error);
        return false;
      }
      since_given = since_given || key == "since";
    } else if (!also.count(key)) {
      *refusal = error_reply(400, "unknown query parameter");
      return false;
    }
  }
  // With only `until` given, since becomes a day before it: until=5000000000 gives
  // since=4913600000.
  if (!since_given) *since = *until - kDay;
  // Equal since and until are allowed: an empty window, not an error.
  if (*until < *since) {
    *refusal = error_reply(400, "until: expected at or after since");
    return false;
  }
  return true;
}

Reply unavailable() {
  Reply refusal = error_reply(503, "the recordings catalogue cannot answer now");
  // Tells the client to try again in five seconds.
  refusal.headers.emplace_back("Retry-After", "5");
  return refusal;
}

// A file name for a download: the camera's name with only safe characters.
std::string download_name(const std::string &camera, int64_t from) {
  // Example: camera "front door" from 5000 gives front_door-5000.mp4, so the name cannot break the
  // quoted Content-Disposition value.
  std::string name;
  for (char c : camera)
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return name + "-" + std::to_string(from) + ".mp4";
}

}  // namespace

std::string public_event_json(const std::string &line, int64_t id, bool has_snapshot) {
  // Parsed without exceptions: a line that is not valid JSON, or not an object, becomes an empty
  // object and still gets its id and snapshot_id.
  nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
  if (!event.is_object()) event = nlohmann::json::object();
  // These are the two fields of the printed line that name files.
  event.erase("snapshot");
  event.erase("segment");
  if (id > 0) event["id"] = id;
  // Example: has_snapshot with id 7 gives snapshot_id 7; with id 0 it is null even when there is a
  // snapshot.
  event["snapshot_id"] = has_snapshot && id > 0 ? nlohmann::json(id) : nlohmann::json();
  return dump(event);
}

Reply events_reply(const Archive &archive, const LiveHub &hub, const Query &query) {
  ArchiveEventQuery q;
  Reply refusal;
  // kind and limit are the only parameters accepted beyond camera, since and until.
  if (!read_listing(hub, query, {"kind", "limit"}, &q.camera, &q.since_ms, &q.until_ms, &refusal))
    return refusal;
  auto it = query.find("kind");
  if (it != query.end()) {
    q.kind = it->second;
    // A kind is 1 to 32 lowercase letters and underscores.
    if (q.kind.empty() || q.kind.size() > 32 ||
        q.kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
      return error_reply(400, "kind: expected an event kind such as motion_started");
  }
  it = query.find("limit");
  // Without a limit, q.limit keeps the query's default of 100.
  if (it != query.end() && !parse_integer(it->second, 1, 1000, &q.limit))
    return error_reply(400, "limit: expected 1 to 1000");
  std::vector<ArchiveEvent> events;
  // An Archive with no events function answers like a catalogue that cannot answer: 503.
  if (!archive.events || !archive.events(q, &events)) return unavailable();
  std::string out = "[";
  // Each event is already JSON text, so the array is joined as text rather than parsed again.
  for (size_t i = 0; i < events.size(); ++i)
    out += (i ? "," : "") + public_event_json(events[i].line, events[i].id, events[i].has_snapshot);
  return json_reply(out + "]");
}

Reply recordings_reply(const Archive &archive, const LiveHub &hub, const Query &query) {
  std::string camera;
  int64_t since, until;
  Reply refusal;
  if (!read_listing(hub, query, {}, &camera, &since, &until, &refusal)) return refusal;
  nlohmann::json list = nlohmann::json::array();
  // Cameras in the hub's order, only the asked one when camera is given; one camera the catalogue
  // cannot answer for turns the whole listing into 503, not a partial list.
  for (size_t c = 0; c < hub.camera_count(); ++c) {
    if (!camera.empty() && hub.camera_name(c) != camera) continue;
    std::vector<ArchiveSegment> segments;
    if (!archive.recordings || !archive.recordings(hub.camera_name(c), since, until, &segments))
      return unavailable();
    for (const ArchiveSegment &s : segments)
      list.push_back({{"id", s.id},
                      {"camera", s.camera},
                      {"start_ms", s.start_ms},
                      {"end_ms", s.end_ms >= 0 ? nlohmann::json(s.end_ms) : nlohmann::json()},
                      {"bytes", s.bytes}});
  }
  return json_reply(dump(list));
}

Reply recording_file_reply(const Archive &archive, const std::string &id_text,
                           const std::string &range) {
  int64_t id;
  // A malformed id is answered 404, as an unknown id is.
  if (!parse_integer(id_text, 1, kMaxId, &id)) return error_reply(404, "no such recording");
  ArchiveSegment segment;
  bool found = false;
  if (!archive.segment || !archive.segment(id, &segment, &found)) return unavailable();
  if (!found) return error_reply(404, "no such recording");
  // A segment still being written is not served; the client is told to retry in ten seconds.
  if (segment.end_ms < 0) {
    Reply refusal = error_reply(503, "still being recorded");
    refusal.headers.emplace_back("Retry-After", "10");
    return refusal;
  }
  const int fd = open_file(segment.path);
  // A path the catalogue knows but that cannot be opened also answers 404.
  if (fd < 0) return error_reply(404, "no such recording");
  return file_reply(fd, range, "video/mp4");
}

Reply clip_reply(const Archive &archive, const LiveHub &hub, const Query &query) {
  std::string camera;
  int64_t from, to;
  Reply refusal;
  if (!read_span(hub, query, kMaxClipMs, &camera, &from, &to, &refusal)) return refusal;
  std::vector<ArchiveSegment> segments;
  if (!archive.recordings || !archive.recordings(camera, from, to, &segments)) return unavailable();
  // Made in a private file that is removed at once: only the open file
  // holds it, and it goes when the answer is sent or the client leaves.
  char path[] = "/tmp/framewatch-clip-XXXXXX.mp4";
  // mkstemps keeps the last 4 characters, ".mp4", and fills in XXXXXX within `path` itself, so
  // `path` then names the created file; its descriptor is closed because write_wall_clip writes by
  // path.
  const int made = mkstemps(path, 4);
  if (made < 0) return error_reply(503, "cannot make a clip now");
  close(made);
  const bool ok = write_wall_clip(segments, from, to, path);
  const int fd = ok ? open_file(path) : -1;
  // Unlinked whether or not a clip was made, so nothing stays in /tmp; a descriptor opened first
  // keeps the data readable.
  unlink(path);
  if (fd < 0) return error_reply(404, "nothing recorded in that range");
  // With no range passed, a clip is always sent whole with 200.
  Reply reply = file_reply(fd, "", "video/mp4");
  reply.headers.emplace_back("Content-Disposition",
                             "attachment; filename=\"" + download_name(camera, from) + "\"");
  return reply;
}

Reply play_reply(const Archive &archive, const LiveHub &hub, const Query &query,
                 const std::string &range, PlaybackCache *cache) {
  std::string camera;
  int64_t from, to;
  Reply refusal;
  if (!read_span(hub, query, kMaxPlayMs, &camera, &from, &to, &refusal)) return refusal;
  // Example key: camera gate from 1000 to 2000 gives "gate\n1000\n2000".
  const std::string key = camera + "\n" + std::to_string(from) + "\n" + std::to_string(to);
  if (std::shared_ptr<const std::string> kept = cache->find(key)) {
    uint64_t first = 0, length = 0;
    // Playback made before is served from memory, byte ranges cut from the kept string.
    Reply reply = ranged(kept->size(), range, "video/webm", &first, &length);
    if (reply.status != 416) reply.body = kept->substr(first, length);
    return reply;
  }
  std::vector<ArchiveSegment> segments;
  if (!archive.recordings || !archive.recordings(camera, from, to, &segments)) return unavailable();
  // Asked only after the catalogue has answered; when the cache will not begin another, the client
  // is told to retry in two seconds.
  if (!cache->begin()) {
    Reply busy = error_reply(503, "playback is busy; try again in a moment");
    busy.headers.emplace_back("Retry-After", "2");
    return busy;
  }
  std::string error;
  std::unique_ptr<BodySource> source = start_playback(segments, from, to, cache, key, &error);
  // Only "nothing recorded in that range" becomes 404; any other failure is 503 with
  // start_playback's message.
  if (!source) return error_reply(error == "nothing recorded in that range" ? 404 : 503, error);
  Reply reply;
  reply.type = "video/webm";
  reply.source = std::move(source);
  // Produced while it is sent: no source_size is set and the Range header is not applied on this
  // path.
  reply.streams = true;
  return reply;
}

Reply snapshot_reply(const Archive &archive, const std::string &id_text) {
  int64_t id;
  if (!parse_integer(id_text, 1, kMaxId, &id)) return error_reply(404, "no such snapshot");
  std::string path;
  if (!archive.snapshot || !archive.snapshot(id, &path)) return unavailable();
  // An event with no snapshot has an empty path and is answered 404 without opening anything.
  const int fd = path.empty() ? -1 : open_file(path);
  if (fd < 0) return error_reply(404, "no such snapshot");
  Reply reply = file_reply(fd, "", "image/png");
  // A snapshot never changes: the page may keep it.
  reply.headers.emplace_back("Cache-Control", "private, max-age=86400");
  return reply;
}

}  // namespace framewatch::web
