// The camgrabd process: one client, requests of one byte on one pipe,
// responses on the other, arguments and results in the shared block.
#include "server.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera_device.h"
#include "camgrabd_protocol.h"

// Pipe descriptors taken from argv; -1 until camgrabdMain sets them.
int gPipeInput = -1;
int gPipeOutput = -1;

// Indexed by request code, used only to name requests in error messages.
const char *const CGD_MSG_NAMES[14] = {"CGD_TEST_CONNECTION", "CGD_SET_VERBOSE",
                                       "CGD_LIST_DEVICES",    "CGD_LIST_DEVICES_ONLY",
                                       "CGD_GET_DEVICE_NAME", "CGD_SETUP_DEVICE",
                                       "CGD_IS_DEVICE_SETUP", "CGD_STOP_DEVICE",
                                       "CGD_GET_WIDTH",       "CGD_GET_HEIGHT",
                                       "CGD_GET_SIZE",        "CGD_IS_FRAME_NEW",
                                       "CGD_GET_PIXELS",      "CGD_SHOW_SETTINGS_WINDOW"};
// Both responses are sent with their terminating NUL.
const char *const CGD_RESPONSE_SUCCESS = "OK";
const char *const CGD_RESPONSE_ERROR = "ERR";

namespace {

// deviceNames is copied into the block byte for byte, so the table's size must equal the block's
// name area.
static_assert(CGD_NAME_TABLE_SIZE == sizeof deviceNames, "name table layout");

// Process state; a global so that everything stays reachable up to exit.
struct Server {
  void *device = nullptr;
  unsigned char *block = nullptr;
  int blockFd = -1;
  // Only the first byte of each read is used, as the request code.
  unsigned char request[CGD_REQUEST_BUFFER_SIZE];
};
Server gServer;

int32_t blockInt(int offset) { return CGD_blockWord(gServer.block, offset); }

void setBlockInt(int offset, int32_t value) { CGD_setBlockWord(gServer.block, offset, value); }

void serveNothing() {}

void serveSetVerbose() { CGD_setVerbose(blockInt(CGD_ARG0_OFFSET)); }

// The name table is copied after listing, so it reflects the list just made.
void serveListDevices() {
  setBlockInt(CGD_ARG0_OFFSET, CGD_listDevices());
  std::memcpy(gServer.block + CGD_NAME_TABLE_OFFSET, deviceNames, CGD_NAME_TABLE_SIZE);
}

void serveSetupDevice() {
  int result = CGD_setupDevice(gServer.device, blockInt(CGD_ARG0_OFFSET), blockInt(CGD_ARG1_OFFSET),
                               blockInt(CGD_ARG2_OFFSET));
  setBlockInt(CGD_SETUP_RESULT_OFFSET, result);
}

// Each query passes device 0 and writes its result to ARG1.
void serveIsDeviceSetup() { setBlockInt(CGD_ARG1_OFFSET, CGD_isDeviceSetup(gServer.device, 0)); }
void serveStopDevice() { CGD_stopDevice(gServer.device, blockInt(CGD_ARG0_OFFSET)); }
void serveGetWidth() { setBlockInt(CGD_ARG1_OFFSET, CGD_getWidth(gServer.device, 0)); }
void serveGetHeight() { setBlockInt(CGD_ARG1_OFFSET, CGD_getHeight(gServer.device, 0)); }
void serveGetSize() { setBlockInt(CGD_ARG1_OFFSET, CGD_getSize(gServer.device, 0)); }
void serveIsFrameNew() { setBlockInt(CGD_ARG1_OFFSET, CGD_isFrameNew(gServer.device, 0)); }

void serveGetPixels() {
  const int size = CGD_getSize(gServer.device, 0);
  int result = 0;
  // The size is checked before copying, so a frame larger than the pixel area is never written
  // into the block. In that case the result stays 0, and ARG2 still carries the size so the client
  // can see why.
  if (size < 0 || size > CGD_PIXELS_SIZE)
    fprintf(stderr, "SERVER: frame of %d bytes does not fit the pixel area\n", size);
  else
    result = CGD_getPixels(gServer.device, blockInt(CGD_ARG0_OFFSET),
                           gServer.block + CGD_PIXELS_OFFSET, 1, 1);
  setBlockInt(CGD_ARG1_OFFSET, result);
  setBlockInt(CGD_ARG2_OFFSET, size);
}

void serveShowSettingsWindow() { CGD_showSettingsWindow(gServer.device, 0); }

struct Dispatch {
  // usesBlock requests are refused with an error while no block is mapped.
  bool usesBlock;
  void (*serve)();  // null: not served here
};

// By request code; CGD_LIST_DEVICES_ONLY is answered by the loop itself.
constexpr Dispatch kDispatch[CGD_REQUEST_COUNT] = {
    {false, serveNothing},      {true, serveSetVerbose},
    {true, serveListDevices},   {false, nullptr},
    {false, nullptr},           {true, serveSetupDevice},
    {true, serveIsDeviceSetup}, {true, serveStopDevice},
    {true, serveGetWidth},      {true, serveGetHeight},
    {true, serveGetSize},       {true, serveIsFrameNew},
    {true, serveGetPixels},     {false, serveShowSettingsWindow}};

// "As atoi converts", without atoi's undefined overflow.
int toInt(const char *text) {
  // Text that is not a number gives 0, and out-of-range values clamp; for example, "3000000000"
  // gives INT_MAX.
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool mapBlock(const char *path) {
  // O_CLOEXEC keeps the descriptor out of any child process.
  gServer.blockFd = open(path, O_RDWR | O_CLOEXEC);
  if (gServer.blockFd < 0) {
    perror("SERVER: Failed to open memory mapped file");
    return false;
  }
  // Touching a mapping beyond the end of the file would kill the process.
  struct stat info;
  if (fstat(gServer.blockFd, &info) || !S_ISREG(info.st_mode) || info.st_size < CGD_BLOCK_SIZE) {
    fprintf(stderr, "SERVER: Block file is not a regular file of at least %d bytes\n",
            CGD_BLOCK_SIZE);
    return false;
  }
  void *block =
      mmap(nullptr, CGD_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, gServer.blockFd, 0);
  if (block == MAP_FAILED) {
    perror("SERVER: mmap failed");
    return false;
  }
  gServer.block = static_cast<unsigned char *>(block);
  // The name is removed once mapped; the mapping and descriptor stay usable without it.
  if (unlink(path)) {
    perror("Failed to unlink mmap temp file");
    return false;
  }
  return true;
}

// Appends to a text buffer, never past its end; returns the new length.
size_t appendf(char *text, size_t capacity, size_t length, const char *format, ...) {
  // With no room beyond the NUL, nothing more is written.
  if (length + 1 >= capacity) return length;
  va_list args;
  va_start(args, format);
  int written = vsnprintf(text + length, capacity - length, format, args);
  va_end(args);
  if (written < 0) return length;
  // vsnprintf reports the untruncated length, so the result is clamped. For example, capacity 10,
  // length 5 and "abcdef" give written 6 and a return of 9.
  return std::min(length + static_cast<size_t>(written), capacity - 1);
}

bool writeAll(const char *bytes, size_t count) {
  ssize_t written;
  // Retries only on EINTR; a short write counts as failure.
  do {
    written = write(gPipeOutput, bytes, count);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(count)) {
    perror("SERVER: Error writing to client");
    return false;
  }
  return true;
}

// Serves one request; false when the loop is to end.
bool serveRequest(int code) {
  // A one-shot mode: the count and names are sent as text and the loop ends.
  if (code == CGD_LIST_DEVICES_ONLY) {
    sendDeviceCountAndNames();
    return false;
  }
  const bool known = code >= 0 && code < CGD_REQUEST_COUNT;
  if (!known || !kDispatch[code].serve) {
    if (known)
      fprintf(stderr, "SERVER: Error unsupported message %s\n", CGD_MSG_NAMES[code]);
    else
      fprintf(stderr, "SERVER: Error unsupported message %d\n", code);
    // The loop continues after an unsupported request; it ends only if the error response cannot
    // be written.
    return sendResponseString(CGD_RESPONSE_ERROR) == 0;
  }
  if (kDispatch[code].usesBlock && !gServer.block) {
    fprintf(stderr, "SERVER: Error message %s needs the shared block\n", CGD_MSG_NAMES[code]);
    return sendResponseString(CGD_RESPONSE_ERROR) == 0;
  }
  kDispatch[code].serve();
  return sendResponseString(CGD_RESPONSE_SUCCESS) == 0;
}

// Ends on a read error, on end of file from the client, after a list-only request, or when a
// response cannot be written.
void requestLoop() {
  for (;;) {
    ssize_t got;
    do {
      got = read(gPipeInput, gServer.request, sizeof gServer.request);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      perror("SERVER: Error reading from client");
      return;
    }
    if (got == 0) {
      if (gVerbose) fprintf(stderr, "SERVER: client shut down.  Exiting.\n");
      return;
    }
    // Reading the code as int8_t turns bytes of 0x80 and above negative, so serveRequest treats
    // them as unknown.
    if (!serveRequest(static_cast<int8_t>(gServer.request[0]))) return;
  }
}

void endServer() {
  // Closing the output pipe gives the client end of file on its side.
  close(gPipeOutput);
  if (gServer.block && munmap(gServer.block, CGD_BLOCK_SIZE)) perror("SERVER: munmap failed");
  gServer.block = nullptr;
  if (gServer.blockFd >= 0 && close(gServer.blockFd))
    perror("SERVER: Failed to close memory mapped file");
  gServer.blockFd = -1;
  // A camera the client left running is released before the object goes.
  CGD_stopDevice(gServer.device, 0);
  // The device pointer is cleared after deletion, so nothing later reaches the freed object
  // through gServer.
  CGD_delete(gServer.device);
  gServer.device = nullptr;
  if (gVerbose) fprintf(stderr, "SERVER: Server shutting down.\n");
}

}  // namespace

// The length includes the NUL.
int sendResponseString(const char *str) { return writeAll(str, std::strlen(str) + 1) ? 0 : -1; }

int sendDeviceCountAndNames() {
  // Room for a count line of up to 8 bytes, each name without its NUL plus a newline, and the
  // final NUL. Names beyond CGD_MAX_DEVICES are not listed.
  char text[8 + CGD_MAX_DEVICES * (CGD_DEVICE_NAME_SLOT - 1) + 1];
  const int count = CGD_listDevices();
  size_t length = appendf(text, sizeof text, 0, "%d\n", count);
  for (int i = 0; i < count && i < CGD_MAX_DEVICES; ++i)
    length = appendf(text, sizeof text, length, "%s\n", deviceNames[i]);
  // The final NUL is sent too.
  return writeAll(text, length + 1) ? 0 : -1;
}

// argv carries the verbose level, the input and output pipe descriptors, and an optional block
// file path. It returns 2 for a wrong argument count and 255 when the block cannot be mapped.
int camgrabdMain(int argc, char **argv) {
  if (argc != 4 && argc != 5) return 2;
  CGD_setVerbose(toInt(argv[1]));
  if (gVerbose) fprintf(stderr, "SERVER: Started camgrabd process...\n");
  gServer.device = CGD_new();
  gPipeInput = toInt(argv[2]);
  gPipeOutput = toInt(argv[3]);
  // A client that is gone shows as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  // Without a block path, every request that uses the block is answered with an error.
  if (argc == 5 && !mapBlock(argv[4])) return 255;
  std::memset(gServer.request, 0, sizeof gServer.request);
  requestLoop();
  endServer();
  return 0;
}
