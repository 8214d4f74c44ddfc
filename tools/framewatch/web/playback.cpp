/*
 * Plays a span of recorded segments by writing them to a concat list file and running ffmpeg as a
 * child that writes VP8 WebM to a pipe. TranscodeSource streams that pipe as a body and keeps a
 * copy, so a successful run that fits is stored in PlaybackCache under its key. The cache also
 * counts running transcodes through begin() and end(), and each TranscodeSource calls end() when
 * it is destroyed.
 */
#include "playback.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace framewatch::web {

namespace {

// A transcode bigger than this is sent but not kept.
constexpr size_t kMaxKept = 32u << 20;

// Example: 1500 gives "1.500" and 60000 gives "60.000".
std::string seconds_text(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

// The concat demuxer's list: one line per file, each quote escaped as '\''.
std::string concat_list(const std::vector<const ArchiveSegment *> &segments) {
  std::string text = "ffconcat version 1.0\n";
  for (const ArchiveSegment *s : segments) {
    std::string quoted;
    // Inside single quotes, a quote is written as close, escaped quote, reopen, so it's becomes
    // 'it'\''s'.
    for (char c : s->path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += "file '" + quoted + "'\n";
  }
  return text;
}

class TranscodeSource : public BodySource {
 public:
  TranscodeSource(PlaybackCache *cache, std::string key) : cache_(cache), key_(std::move(key)) {}
  ~TranscodeSource() override {
    if (pid_ > 0) {
      // A viewer that left mid-way: its ffmpeg goes too.
      kill(pid_, SIGKILL);
      // Reaping the killed child leaves no zombie behind.
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (!list_path_.empty()) unlink(list_path_.c_str());
    cache_->end();
  }

  bool start(const std::vector<const ArchiveSegment *> &segments, int64_t offset_ms,
             int64_t length_ms, std::string *error) {
    char path[] = "/tmp/framewatch-play-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
      *error = "cannot make a temporary file";
      return false;
    }
    list_path_ = path;
    const std::string list = concat_list(segments);
    const bool written = write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
    close(fd);
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 in the spawn actions then gives it
    // only the write end, as fd 1.
    if (!written || pipe2(pipe_fds, O_CLOEXEC) != 0) {
      *error = "cannot prepare the transcode";
      return false;
    }
    // Seeking after the input decodes up to the exact moment; VP8 at its
    // real-time setting keeps up with the recording many times over.
    const std::vector<std::string> args = {"ffmpeg",   "-nostdin",
                                           "-v",       "error",
                                           "-f",       "concat",
                                           "-safe",    "0",
                                           "-i",       list_path_,
                                           "-ss",      seconds_text(offset_ms),
                                           "-t",       seconds_text(length_ms),
                                           "-an",      "-c:v",
                                           "libvpx",   "-deadline",
                                           "realtime", "-cpu-used",
                                           "8",        "-b:v",
                                           "1500k",    "-g",
                                           "30",       "-f",
                                           "webm",     "pipe:1"};
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp looks ffmpeg up on PATH. The child's stdin and stderr go to /dev/null, so it
    // neither reads from nor writes to the terminal.
    const int rc = posix_spawnp(&pid_, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end so the read end sees end of file once ffmpeg
    // exits; the read end is kept even on failure, so the destructor closes it.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (rc != 0) {
      pid_ = -1;
      *error = "playback needs the ffmpeg program";
      return false;
    }
    return true;
  }

  ssize_t read(char *out, size_t max) override {
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      // Polls in one-second steps and retries on a timeout or EINTR; a read of 0 bytes means
      // ffmpeg closed its output.
      const int ready = poll(&p, 1, 1000);
      if (ready < 0 && errno != EINTR) return -1;
      if (ready <= 0) continue;
      const ssize_t n = ::read(out_, out, max);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        // Up to 32 MiB is copied for the cache; a read that would go past that marks the run too
        // big, and it is not stored.
        if (kept_.size() + static_cast<size_t>(n) <= kMaxKept)
          kept_.append(out, static_cast<size_t>(n));
        else
          too_big_ = true;
        return n;
      }
      return finish();
    }
  }

 private:
  // The end of ffmpeg's output: 0 when it ended well, -1 otherwise.
  ssize_t finish() {
    int status = 0;
    const bool ok =
        waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    if (!ok || kept_.empty()) return -1;
    if (!too_big_) cache_->store(key_, std::make_shared<const std::string>(std::move(kept_)));
    return 0;
  }

  PlaybackCache *cache_;
  const std::string key_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string list_path_;
  std::string kept_;  // what was sent, for the cache
  bool too_big_ = false;
};

}  // namespace

std::shared_ptr<const std::string> PlaybackCache::find(const std::string &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Expired entries are dropped during the search, and because entries run newest first, the
    // newest match is returned.
    if (it->until <= now) {
      it = entries_.erase(it);
    } else if (it->key == key) {
      return it->bytes;
    } else {
      ++it;
    }
  }
  return nullptr;
}

void PlaybackCache::store(const std::string &key, std::shared_ptr<const std::string> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_front(Entry{key, std::move(bytes), std::chrono::steady_clock::now() + kKeepFor});
  size_t total = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    total += it->bytes->size();
    // total keeps counting erased entries, so once the limit is passed every older entry goes too;
    // a single entry larger than kMaxBytes, the new one included, is erased.
    it = total > kMaxBytes ? entries_.erase(it) : std::next(it);
  }
}

bool PlaybackCache::begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ >= kMaxRunning) return false;
  ++running_;
  return true;
}

void PlaybackCache::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
}

std::unique_ptr<BodySource> start_playback(const std::vector<ArchiveSegment> &segments,
                                           int64_t from_ms, int64_t to_ms, PlaybackCache *cache,
                                           const std::string &key, std::string *error) {
  auto source = std::make_unique<TranscodeSource>(cache, key);
  std::vector<const ArchiveSegment *> used;
  for (const ArchiveSegment &s : segments)
    if (s.end_ms >= from_ms && s.start_ms <= to_ms && s.end_ms > s.start_ms) used.push_back(&s);
  if (used.empty()) {
    *error = "nothing recorded in that range";
    // The source made above is destroyed on this return, and its destructor still calls
    // cache_->end().
    return nullptr;
  }
  // Example: a first segment starting at 10000, with from_ms 12500 and to_ms 20000, gives offset
  // 2500 and length 7500. When from_ms is before the segment, the offset is 0 and the length
  // counts from the segment's start.
  const int64_t offset = std::max<int64_t>(0, from_ms - used.front()->start_ms);
  const int64_t length = to_ms - std::max(from_ms, used.front()->start_ms);
  if (!source->start(used, offset, length, error)) return nullptr;
  return source;
}

}  // namespace framewatch::web
