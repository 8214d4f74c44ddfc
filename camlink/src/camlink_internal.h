// Pieces shared between camlink's source files; nothing here is exported.
#ifndef CAMLINK_INTERNAL_H
#define CAMLINK_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "camgrabd_protocol.h"  // requests, answers and the shared block
#include "camlink.h"

namespace camlink {

// Longest wait for any answer. The server itself gives up on a frame after
// about two seconds, so a longer silence means it is stuck.
constexpr int kReplyTimeoutMs = 5000;
// How long a server gets to exit by itself once its pipe is closed.
constexpr int kExitGraceMs = 2000;

// ---- Messages --------------------------------------------------------------

// Formats one message (at most 2047 characters) for `log`, or writes it as a
// line on standard error when there is no callback.
void log_message(LogCallback log, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- The block file --------------------------------------------------------

// A private directory (0700) holding one block file (0600), mapped shared.
struct BlockFile {
  std::string directory;
  std::string path;
  uint8_t *data = nullptr;
};

bool create_block_file(BlockFile *block, std::string *error);
// Removes the file's name (if still there) and the directory.
void remove_block_names(BlockFile *block);
// Unmaps the block and removes the names.
void release_block_file(BlockFile *block);

// ---- The server process ----------------------------------------------------

struct ServerProcess {
  pid_t pid = -1;
  int pidfd = -1;       // refers to `pid` even after the host reaps children
  int request_fd = -1;  // our end of the request pipe (non-blocking)
  int reply_fd = -1;    // our end of the response pipe
};

// The server program: the path set for tests, else <libdir>/watchlayer/camgrabd
// next to this library, else ../camgrabd/camgrabd in a build tree. Empty when
// none is found.
std::string find_server_path();
void set_server_path(const char *path);

// Starts the server with its two pipes and, when `block_path` is not null,
// the block file. On failure nothing is left open.
bool start_server(const char *block_path, ServerProcess *server, std::string *error);
// Closes our pipe ends, gives the server `grace_ms` to exit, kills it if it
// is still there, and reaps it.
void stop_server(ServerProcess *server, int grace_ms);

// Verbose flag handed to servers started from now on.
void set_server_verbose(int32_t verbose);

// ---- Pipe traffic ----------------------------------------------------------

// Writes one request byte. A closed pipe fails with EPIPE and never raises
// SIGPIPE in the host.
bool send_request(int fd, uint8_t code);

// Reads until a NUL arrives (kept in `buffer`, counted in `*length`). False on
// end of file, a read error, more than `capacity` bytes, or `timeout_ms`
// passing without the NUL.
bool read_until_nul(int fd, char *buffer, size_t capacity, size_t *length, int timeout_ms);

enum class Reply { kOk, kError, kBroken };

// One request and its "OK"/"ERR" answer. kBroken: the server did not take the
// request, did not answer in time, or answered something else.
Reply exchange(const ServerProcess &server, uint8_t code, int timeout_ms);

// ---- Time ------------------------------------------------------------------

int64_t monotonic_ms();
// Waits until `fd` is readable (true) or `deadline_ms` of the monotonic clock
// passes (false). Signals do not stretch the wait.
bool wait_readable(int fd, int64_t deadline_ms);
void pause_ms(int ms);

}  // namespace camlink

#endif
