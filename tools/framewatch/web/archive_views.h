// The API over the recordings catalogue: stored events, recordings and their
// files with byte ranges, clips, playback in a browser and snapshots. Every
// file is found by id or by camera and time through the Archive.
#ifndef FRAMEWATCH_WEB_ARCHIVE_VIEWS_H
#define FRAMEWATCH_WEB_ARCHIVE_VIEWS_H

#include <cstdint>
#include <map>
#include <string>

#include "archive.h"
#include "http_reply.h"

namespace framewatch::web {

class LiveHub;
class PlaybackCache;

using Query = std::map<std::string, std::string>;

// An event as the API shows it, from the line framewatch printed: its id (when
// above 0: the catalogue's) and snapshot_id (null when it has none or no id) added, the
// file paths it named left out.
std::string public_event_json(const std::string &line, int64_t id, bool has_snapshot);

// GET /api/events?camera=&since=&until=&kind=&limit=
Reply events_reply(const Archive &archive, const LiveHub &hub, const Query &query);
// GET /api/recordings?camera=&since=&until=
Reply recordings_reply(const Archive &archive, const LiveHub &hub, const Query &query);
// GET /api/recordings/ID with an optional Range header.
Reply recording_file_reply(const Archive &archive, const std::string &id, const std::string &range);
// GET /api/clip?camera=&from=&to=: an MP4 to download.
Reply clip_reply(const Archive &archive, const LiveHub &hub, const Query &query);
// GET /api/play?camera=&from=&to=: WebM for the page's video element.
Reply play_reply(const Archive &archive, const LiveHub &hub, const Query &query,
                 const std::string &range, PlaybackCache *cache);
// GET /api/snapshots/ID (an event's id).
Reply snapshot_reply(const Archive &archive, const std::string &id);

}  // namespace framewatch::web

#endif
