/*
 * Serves the web view over libmicrohttpd, with one thread per connection and every request passing
 * through the static callbacks into one shared Impl. For each request on_uri creates a
 * RequestState, and on_request is then called several times: the first call carries the headers,
 * later calls carry body chunks (kept up to the limit), and the final call parses the path and
 * query, routes the request through handle, applies the stream limit in admit and queues the
 * answer in send. Page files and login are open to everyone, and every other route first passes
 * authorised. A stream is counted in `streams` from admit until free_stream runs, and on_completed
 * frees the RequestState.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_views.h"
#include "archive.h"
#include "archive_views.h"
#include "auth.h"
#include "http_reply.h"
#include "live_hub.h"
#include "live_streams.h"
#include "page_assets.h"
#include "playback.h"
#include "request_parse.h"

namespace framewatch::web {

namespace {

// login sets this cookie to a new session token, authorised reads it before trying Basic
// credentials, and logout clears it.
constexpr char kSessionCookie[] = "fw_session";
// The page asks with this header, so a refusal does not make the browser
// show its own password dialog (the page has a form).
constexpr char kPageHeader[] = "X-Framewatch-Page";

// Bytes of the body block a stream gives libmicrohttpd at a time.
constexpr size_t kStreamBlock = 16 * 1024;

// What one request brings: its raw URI (the path and query are parsed here,
// not by libmicrohttpd) and the body read so far.
struct RequestState {
  // Copied in on_uri, which runs before any on_request call for the request, so the raw path and
  // query are available even though on_request's url argument is ignored.
  std::string uri;
  std::string body;
  bool started = false;  // the call with the headers alone has been answered
  // Once set it stays set. Later chunks that still fit are appended, but the final call answers
  // 413 whatever the body holds.
  bool body_too_large = false;
};

// A parsed request as the handlers see it.
struct Request {
  // Borrowed from libmicrohttpd for the on_request call that builds this Request; every handler
  // runs inside that call.
  MHD_Connection *connection;
  std::string method;
  std::vector<std::string> path;
  std::map<std::string, std::string> query;
  // Text address from peer_address, or empty when it cannot be read. Authenticator counts failures
  // by this string, so all peers without an address share one count.
  std::string peer;
  // login reads the form body from here.
  const RequestState *state;

  // A missing header and an empty one both come back as "", so callers test only for emptiness.
  std::string header(const char *name) const {
    const char *value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : "";
  }
  std::string cookie(const char *name) const {
    const char *value = MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, name);
    return value ? value : "";
  }
};

// Writes only IPv4 and IPv6 addresses; any other family leaves the zero-initialised buffer, so the
// result is "".
std::string peer_address(MHD_Connection *connection) {
  const MHD_ConnectionInfo *info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = "";
  const sockaddr *address = info->client_addr;
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
              sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
              sizeof text);
  return text;
}

// An empty file counts as unreadable, so an empty certificate or key is refused at start.
bool read_file(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return !out->empty();
}

// What a stream's response holds: its source, and the server's count of
// open streams when it counts against the limit (null otherwise).
struct StreamBody {
  std::unique_ptr<BodySource> source;
  std::atomic<int64_t> *streams;
};

// The offset is ignored because a BodySource is read strictly in order. Its -1 ends the connection
// with an error and its 0 ends the body.
ssize_t read_stream(void *cls, uint64_t, char *out, size_t max) {
  const ssize_t n = static_cast<StreamBody *>(cls)->source->read(out, max);
  if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return n;
}

// Runs when libmicrohttpd lets go of the response, after the last read.
void free_stream(void *cls) {
  auto *body = static_cast<StreamBody *>(cls);
  if (body->streams) --*body->streams;
  delete body;
}

}  // namespace

// The replace handler makes dump substitute invalid UTF-8 in `message` instead of throwing.
Reply error_reply(unsigned status, const std::string &message) {
  Reply reply;
  reply.status = status;
  reply.body = nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
  return reply;
}

Reply json_reply(std::string json) {
  Reply reply;
  reply.body = std::move(json);
  return reply;
}

// Shared by every connection thread. The counters are atomic, and the rest is written only in
// start before the daemon runs.
struct WebServer::Impl {
  HttpSettings settings;
  LiveHub *hub = nullptr;
  const Archive *archive = nullptr;  // null: no catalogue
  PlaybackCache playback;
  std::unique_ptr<Authenticator> auth;
  MHD_Daemon *daemon = nullptr;
  std::string tls_cert, tls_key;  // PEM text; must outlive the daemon
  // Open counted streams: raised in admit and lowered in free_stream.
  std::atomic<int64_t> streams{0};
  std::atomic<int64_t> refused_streams{0};
  std::atomic<int64_t> auth_failures{0};

  Reply handle(const Request &request);
  Reply handle_api(const Request &request);
  Reply login(const Request &request);
  Reply logout(const Request &request);
  Reply camera_picture(const Request &request, size_t camera, const std::string &what);
  Reply handle_archive(const Request &request);
  Reply stream(std::unique_ptr<BodySource> source, const std::string &type);
  // A stream past HttpLimits::streams becomes a 503; else it is counted.
  Reply admit(Reply reply);
  // Whether the request may have its answer; else *refusal is the answer.
  bool authorised(const Request &request, Reply *refusal);
  MHD_Result send(MHD_Connection *connection, Reply reply);

  static void *on_uri(void *cls, const char *uri, MHD_Connection *);
  static void on_completed(void *cls, MHD_Connection *, void **state, MHD_RequestTerminationCode);
  static MHD_Result on_request(void *cls, MHD_Connection *connection, const char *url,
                               const char *method, const char *version, const char *upload_data,
                               size_t *upload_data_size, void **state);
  // libmicrohttpd's own messages are dropped: none is needed to run, and the
  // log stays free of anything a request carried.
  static void on_log(void *, const char *, va_list) {}
};

// The returned pointer becomes *state in on_request and on_completed, and the RequestState is
// owned there until on_completed deletes it.
void *WebServer::Impl::on_uri(void *, const char *uri, MHD_Connection *) {
  auto *state = new RequestState;
  state->uri = uri ? uri : "";
  return state;
}

void WebServer::Impl::on_completed(void *, MHD_Connection *, void **state,
                                   MHD_RequestTerminationCode) {
  delete static_cast<RequestState *>(*state);
  *state = nullptr;
}

MHD_Result WebServer::Impl::on_request(void *cls, MHD_Connection *connection, const char *,
                                       const char *method, const char *, const char *upload_data,
                                       size_t *upload_data_size, void **state_slot) {
  Impl *self = static_cast<Impl *>(cls);
  auto *state = static_cast<RequestState *>(*state_slot);
  // With no state the request cannot be handled, so MHD_NO makes libmicrohttpd close the
  // connection.
  if (!state) return MHD_NO;
  // The first call brings the headers alone; the body, if any, comes in the
  // calls after it, and the last call has no data.
  if (!state->started) {
    state->started = true;
    return MHD_YES;
  }
  // Setting *upload_data_size to 0 reports the chunk as consumed; libmicrohttpd then calls again
  // with more data or, at the end, with none.
  if (*upload_data_size > 0) {
    // Past the limit the rest is read and dropped, to answer 413 after.
    if (state->body.size() + *upload_data_size > self->settings.limits.body_bytes)
      state->body_too_large = true;
    else
      state->body.append(upload_data, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (state->body_too_large)
    return self->send(connection, error_reply(413, "request body too large"));

  // A null method becomes "", which fails every method check below, so the request gets 405 or
  // 404.
  Request request{connection, method ? method : "", {}, {}, peer_address(connection), state};
  // The query starts at the first '?'. For "/api/cameras?t=1" the path is "/api/cameras" and the
  // query is "t=1". With no '?', substr(0, npos) keeps the whole URI and no query is parsed.
  const size_t question = state->uri.find('?');
  std::string error;
  if (!split_path(state->uri.substr(0, question), &request.path, &error) ||
      (question != std::string::npos &&
       !parse_query(state->uri.substr(question + 1), &request.query, &error)))
    return self->send(connection, error_reply(400, error));
  // admit runs before send, so a stream over the limit is answered 503 before any of its body is
  // read.
  return self->send(connection, self->admit(self->handle(request)));
}

MHD_Result WebServer::Impl::send(MHD_Connection *connection, Reply reply) {
  MHD_Response *response;
  // A streamed body is pulled by libmicrohttpd in kStreamBlock pieces. A known size gives a fixed
  // length; 0 means MHD_SIZE_UNKNOWN.
  if (reply.source) {
    auto *body = new StreamBody{std::move(reply.source), reply.streams ? &streams : nullptr};
    response = MHD_create_response_from_callback(
        reply.source_size > 0 ? reply.source_size : MHD_SIZE_UNKNOWN, kStreamBlock, read_stream,
        body, free_stream);
    if (!response) free_stream(body);
  } else {
    // The bytes are copied because `reply` is destroyed when this function returns.
    response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char *>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  }
  // MHD_NO here makes libmicrohttpd drop the connection without an answer.
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", reply.type.c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  // A handler that sets its own Cache-Control keeps it; every other answer is marked no-store.
  bool cache_set = false;
  for (const auto &header : reply.headers) {
    MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    cache_set = cache_set || header.first == "Cache-Control";
  }
  if (!cache_set) MHD_add_response_header(response, "Cache-Control", "no-store");
  const MHD_Result result = MHD_queue_response(connection, reply.status, response);
  // libmicrohttpd keeps its own reference to a queued response, so only this function's reference
  // is released here.
  MHD_destroy_response(response);
  return result;
}

// A valid session cookie is tried first; a missing or expired one falls through to Basic
// credentials. Any verdict other than kAllowed counts in auth_failures, including a request that
// sent no credentials at all.
bool WebServer::Impl::authorised(const Request &request, Reply *refusal) {
  if (!auth->enabled()) return true;
  const std::string token = request.cookie(kSessionCookie);
  if (!token.empty() && auth->check_session(token)) return true;
  const Verdict verdict =
      auth->check_basic(request.header(MHD_HTTP_HEADER_AUTHORIZATION), request.peer);
  if (verdict == Verdict::kAllowed) return true;
  ++auth_failures;
  if (verdict == Verdict::kThrottled) {
    *refusal = error_reply(429, "too many failed logins from this address; wait a minute");
    refusal->headers.emplace_back("Retry-After", "60");
    return false;
  }
  *refusal = error_reply(401, "authentication required");
  // Only clients that do not send the page header get the Basic challenge. The page shows its own
  // form instead of the browser's dialog.
  if (request.header(kPageHeader).empty())
    refusal->headers.emplace_back("WWW-Authenticate",
                                  "Basic realm=\"framewatch\", charset=\"UTF-8\"");
  return false;
}

Reply WebServer::Impl::handle(const Request &request) {
  // HEAD is routed exactly like GET.
  const bool get = request.method == "GET" || request.method == "HEAD";
  const std::vector<std::string> &path = request.path;
  // The page's own files hold no data: they are served to everyone, so the
  // login form can be shown.
  if (path.size() <= 1) {
    const PageAsset *asset = find_page_asset(path.empty() ? "index.html" : path[0]);
    if (asset) {
      if (!get) return error_reply(405, "method not allowed");
      Reply reply;
      reply.type = asset->type;
      reply.body.assign(reinterpret_cast<const char *>(asset->data), asset->size);
      reply.headers.emplace_back("Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' blob: data:; "
                                 "media-src 'self' blob:; frame-ancestors 'none'");
      return reply;
    }
  }
  // Placed before authorised so that someone without a session can sign in. check_login applies
  // its own throttling.
  if (path.size() == 2 && path[0] == "api" && path[1] == "login") {
    if (request.method != "POST") return error_reply(405, "method not allowed");
    return login(request);
  }
  Reply refusal;
  if (!authorised(request, &refusal)) return refusal;
  if (path.size() == 2 && path[0] == "api" && path[1] == "logout") {
    if (request.method != "POST") return error_reply(405, "method not allowed");
    return logout(request);
  }
  // Every route after this point only reads.
  if (!get) return error_reply(405, "method not allowed");
  if (path.size() == 1 && path[0] == "healthz") return json_reply("{\"status\": \"ok\"}");
  // The content type is Prometheus text exposition format 0.0.4.
  if (path.size() == 1 && path[0] == "metrics") {
    Reply reply;
    reply.type = "text/plain; version=0.0.4; charset=utf-8";
    reply.body = metrics_text(
        *hub, ServerCounts{streams.load(), auth_failures.load(), refused_streams.load()});
    return reply;
  }
  if (!path.empty() && path[0] == "api") return handle_api(request);
  return error_reply(404, "no such resource");
}

Reply WebServer::Impl::handle_api(const Request &request) {
  const std::vector<std::string> &path = request.path;
  // handle only sends paths whose first segment is "api" here.
  if (path.size() == 2 && path[1] == "cameras") {
    if (!request.query.empty()) return error_reply(400, "unknown query parameter");
    return json_reply(cameras_json(*hub));
  }
  if (path.size() == 4 && path[1] == "cameras" &&
      (path[3] == "live.mjpg" || path[3] == "latest.jpg")) {
    const int camera = hub->find_camera(path[2]);
    if (camera < 0) return error_reply(404, "no such camera");
    return camera_picture(request, static_cast<size_t>(camera), path[3]);
  }
  if (path.size() == 3 && path[1] == "events" && path[2] == "stream") {
    if (!request.query.empty()) return error_reply(400, "unknown query parameter");
    // A browser resuming an event stream sends the last id it saw. An absent header means 0, and a
    // value outside 0 to INT64_MAX/2 gets 400.
    int64_t last_id = 0;
    const std::string last = request.header("Last-Event-ID");
    if (!last.empty() && !parse_integer(last, 0, INT64_MAX / 2, &last_id))
      return error_reply(400, "Last-Event-ID: expected a number");
    return stream(make_event_source(hub, static_cast<uint64_t>(last_id)), "text/event-stream");
  }
  return handle_archive(request);
}

Reply WebServer::Impl::handle_archive(const Request &request) {
  const std::vector<std::string> &path = request.path;
  // Unknown archive paths get 404 even without a catalogue; known ones get 503 when `archive` is
  // null.
  const std::string what = path.size() >= 2 ? path[1] : "";
  const bool known = (path.size() == 2 && (what == "events" || what == "recordings" ||
                                           what == "clip" || what == "play")) ||
                     (path.size() == 3 && (what == "recordings" || what == "snapshots"));
  if (!known) return error_reply(404, "no such resource");
  if (!archive) return error_reply(503, "no recordings catalogue in this run");
  // The three-segment forms take their id from the path and accept no query.
  if (path.size() == 3) {
    if (!request.query.empty()) return error_reply(400, "unknown query parameter");
    return what == "recordings" ? recording_file_reply(*archive, path[2], request.header("Range"))
                                : snapshot_reply(*archive, path[2]);
  }
  if (what == "events") return events_reply(*archive, *hub, request.query);
  if (what == "recordings") return recordings_reply(*archive, *hub, request.query);
  if (what == "clip") return clip_reply(*archive, *hub, request.query);
  return play_reply(*archive, *hub, request.query, request.header("Range"), &playback);
}

// Every reply made here is marked as a stream, so admit counts it against HttpLimits::streams.
Reply WebServer::Impl::stream(std::unique_ptr<BodySource> source, const std::string &type) {
  Reply reply;
  reply.type = type;
  reply.source = std::move(source);
  reply.streams = true;
  return reply;
}

// Example: with a limit of 4 and three open, ++ gives 4, which is not > 4, so the stream passes.
// The next ++ gives 5, is undone and gets 503.
Reply WebServer::Impl::admit(Reply reply) {
  if (!reply.streams) return reply;
  // Counted before it is sent, so two at the limit cannot both pass; the
  // count goes down when libmicrohttpd lets the body go.
  if (++streams > static_cast<int64_t>(settings.limits.streams)) {
    --streams;
    ++refused_streams;
    Reply refusal = error_reply(503, "too many live viewers; try again later");
    refusal.headers.emplace_back("Retry-After", "5");
    return refusal;
  }
  return reply;
}

// Defaults are width 640, quality 70 and fps 0. fps is accepted only for live.mjpg, so on
// latest.jpg it is an unknown parameter and gets 400.
Reply WebServer::Impl::camera_picture(const Request &request, size_t camera,
                                      const std::string &what) {
  int64_t width = 640, quality = 70, fps = 0;
  for (const auto &parameter : request.query) {
    const std::string &key = parameter.first;
    const std::string &value = parameter.second;
    if (key == "width") {
      if (!parse_integer(value, 16, 1920, &width))
        return error_reply(400, "width: expected 16 to 1920");
    } else if (key == "quality") {
      if (!parse_integer(value, 1, 100, &quality))
        return error_reply(400, "quality: expected 1 to 100");
    } else if (key == "fps" && what == "live.mjpg") {
      if (!parse_integer(value, 0, 30, &fps)) return error_reply(400, "fps: expected 0 to 30");
    } else if (key != "t") {  // t: a page's cache breaker
      return error_reply(400, "unknown query parameter");
    }
  }
  if (what == "latest.jpg") {
    // No frame yet, or a JPEG that could not be made, gives 503 with Retry-After 1.
    std::shared_ptr<const LiveFrame> frame = hub->latest_frame(camera);
    std::shared_ptr<const std::string> jpeg =
        frame ? hub->jpeg(camera, frame, static_cast<int>(width), static_cast<int>(quality))
              : nullptr;
    if (!jpeg) {
      Reply refusal = error_reply(503, "no picture from this camera yet");
      refusal.headers.emplace_back("Retry-After", "1");
      return refusal;
    }
    Reply reply;
    reply.type = "image/jpeg";
    reply.body = *jpeg;
    // The frame's own time, so the page can show how old the picture is.
    reply.headers.emplace_back("X-Timestamp-Ms", std::to_string(frame->time_ms));
    return reply;
  }
  return stream(make_mjpeg_source(hub, camera, static_cast<int>(width), static_cast<int>(quality),
                                  static_cast<int>(fps)),
                std::string("multipart/x-mixed-replace; boundary=") + kMjpegBoundary);
}

// The body must be a form with exactly the two fields name and password. It is checked even when
// no users are configured, in which case the answer is {"user": null} and no cookie is set.
Reply WebServer::Impl::login(const Request &request) {
  std::map<std::string, std::string> form;
  std::string error;
  if (!parse_query(request.state->body, &form, &error) || form.size() != 2 || !form.count("name") ||
      !form.count("password"))
    return error_reply(400, "expected a form with name and password");
  if (!auth->enabled()) return json_reply("{\"user\": null}");
  std::string token;
  // `token` is filled only on kAllowed; both refusals count in auth_failures.
  const Verdict verdict = auth->check_login(form["name"], form["password"], request.peer, &token);
  if (verdict == Verdict::kThrottled) {
    ++auth_failures;
    return error_reply(429, "too many failed logins from this address; wait a minute");
  }
  if (verdict != Verdict::kAllowed) {
    ++auth_failures;
    return error_reply(401, "wrong name or password");
  }
  Reply reply = json_reply(nlohmann::json{{"user", form["name"]}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
  // Secure is added only when serving TLS, because a browser sends Secure cookies over HTTPS
  // alone. Max-Age is kSessionLife in seconds: 12 h gives 43200.
  const bool tls = !settings.tls_cert.empty();
  reply.headers.emplace_back(
      "Set-Cookie", std::string(kSessionCookie) + "=" + token +
                        "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                        std::to_string(std::chrono::seconds(Authenticator::kSessionLife).count()) +
                        (tls ? "; Secure" : ""));
  return reply;
}

// Ends the session on the server and expires the cookie in the browser. With no cookie it still
// answers {}.
Reply WebServer::Impl::logout(const Request &request) {
  const std::string token = request.cookie(kSessionCookie);
  if (!token.empty()) auth->end_session(token);
  Reply reply = json_reply("{}");
  reply.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) +
                                               "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  return reply;
}

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebServer::~WebServer() { stop(); }

// Impl is filled in completely before MHD_start_daemon, because the callbacks receive `self` and
// may run as soon as the daemon listens. The host must be a numeric address.
std::unique_ptr<WebServer> WebServer::start(const HttpSettings &settings, LiveHub *hub,
                                            const Archive *archive, std::string *error) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->hub = hub;
  impl->archive = archive;
  impl->auth = std::make_unique<Authenticator>(settings.users);
  const bool tls = !settings.tls_cert.empty();
  if (tls) {
    if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
      *error = "http: this build of libmicrohttpd has no TLS";
      return nullptr;
    }
    if (!read_file(settings.tls_cert, &impl->tls_cert) ||
        !read_file(settings.tls_key, &impl->tls_key)) {
      *error = "http: the TLS certificate or key cannot be read";
      return nullptr;
    }
  }
  sockaddr_storage address{};
  const bool ipv6 = settings.host.find(':') != std::string::npos;
  if (ipv6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(settings.port);
    if (inet_pton(AF_INET6, settings.host.c_str(), &a->sin6_addr) != 1) {
      *error = "http: not a numeric address";
      return nullptr;
    }
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(settings.port);
    if (inet_pton(AF_INET, settings.host.c_str(), &a->sin_addr) != 1) {
      *error = "http: not a numeric address";
      return nullptr;
    }
  }
  const HttpLimits &limits = settings.limits;
  unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                       MHD_USE_POLL | MHD_USE_ERROR_LOG;
  if (ipv6) flags |= MHD_USE_IPv6;
  if (tls) flags |= MHD_USE_TLS;
  Impl *self = impl.get();
  // The pool holds the request line and headers, then the answer's headers
  // and the block being sent; a request that does not fit in its share is
  // refused by libmicrohttpd (414 or 431).
  const size_t pool = limits.request_bytes + kStreamBlock;
  // Without TLS the first entry is MHD_OPTION_END, so libmicrohttpd stops there and never reads
  // the certificate entry.
  MHD_OptionItem tls_options[] = {
      {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0,
       const_cast<char *>(self->tls_key.c_str())},
      {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(self->tls_cert.c_str())},
      {MHD_OPTION_END, 0, nullptr}};
  // MHD_OPTION_SOCK_ADDR supplies the address that is actually bound. port() reads the bound port
  // back from the daemon, so a port of 0 chosen by the system can be learned there.
  impl->daemon = MHD_start_daemon(
      flags, settings.port, nullptr, nullptr, &Impl::on_request, self, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<sockaddr *>(&address), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned int>(limits.connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned int>(limits.per_peer), MHD_OPTION_CONNECTION_MEMORY_LIMIT, pool,
      MHD_OPTION_CONNECTION_TIMEOUT, limits.idle_seconds, MHD_OPTION_URI_LOG_CALLBACK,
      &Impl::on_uri, self, MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, self,
      MHD_OPTION_EXTERNAL_LOGGER, &Impl::on_log, self, MHD_OPTION_ARRAY, tls_options,
      MHD_OPTION_END);
  if (!impl->daemon) {
    *error = "http: cannot listen on " + settings.host + ":" + std::to_string(settings.port) +
             " (the port is in use, or the address is not one of this machine's)";
    return nullptr;
  }
  return std::unique_ptr<WebServer>(new WebServer(std::move(impl)));
}

// Returns 0 once the server is stopped or when libmicrohttpd gives no answer.
uint16_t WebServer::port() const {
  const MHD_DaemonInfo *info =
      impl_->daemon ? MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
  return info ? info->port : 0;
}

// Returns at once when already stopped, so calling it again and then running the destructor is
// harmless.
void WebServer::stop() {
  if (!impl_->daemon) return;
  // Streams wait on the hub: waking them for good lets their threads end.
  impl_->hub->stop();
  MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
}

}  // namespace framewatch::web
