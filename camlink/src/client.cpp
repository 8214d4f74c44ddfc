// One camera handle: a camera server process of its own, reached through two
// pipes and a private shared block.
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <new>

#include "camlink_internal.h"
#include "camlink_testing.h"

// FFmpeg's AV_PIX_FMT_YUYV422 (packed Y0 Cb Y1 Cr, the server's frame
// layout) in FFmpeg 5.1's numbering; camlink does not depend on FFmpeg.
#define CLK_PIX_FMT_YUYV422 1

using namespace camlink;

struct ClkCamera {
  LogCallback log = nullptr;
  // Robust: a thread the host ends inside clkGetPixels must not leave the
  // handle locked for clkStopDevice and clkDelete.
  pthread_mutex_t mutex;
  BlockFile block;
  ServerProcess server;
  bool connected = false;    // a server is running and in step with us
  bool in_exchange = false;  // a request is out and its answer not yet read
  bool device_set_up = false;
  int32_t width = 0;  // picture size of the running camera
  int32_t height = 0;
};

namespace {

// How long clkGetPixels waits before reporting "no picture" when it cannot
// ask a server at all, so that a caller retrying at once does not spin.
constexpr int kNoServerPauseMs = 500;

class HandleLock {
 public:
  explicit HandleLock(ClkCamera *camera) : camera_(camera) {
    if (pthread_mutex_lock(&camera->mutex) == EOWNERDEAD) pthread_mutex_consistent(&camera->mutex);
  }
  ~HandleLock() { pthread_mutex_unlock(&camera_->mutex); }
  HandleLock(const HandleLock &) = delete;
  HandleLock &operator=(const HandleLock &) = delete;

 private:
  ClkCamera *camera_;
};

void disconnect(ClkCamera *camera, int grace_ms) {
  stop_server(&camera->server, grace_ms);
  release_block_file(&camera->block);
  camera->connected = false;
  camera->in_exchange = false;
  camera->device_set_up = false;
}

// A request whose answer was never read (its thread was ended meanwhile)
// leaves the pipes out of step: such a server is of no further use.
void drop_if_out_of_step(ClkCamera *camera) {
  if (camera->connected && camera->in_exchange) {
    log_message(camera->log, LOG_LEVEL_ERR, "Camera server connection was interrupted");
    disconnect(camera, 0);
  }
}

// True when requests can be sent: a server runs and is in step with us.
bool ready(ClkCamera *camera) {
  drop_if_out_of_step(camera);
  return camera->connected;
}

bool connect(ClkCamera *camera) {
  std::string error;
  if (!create_block_file(&camera->block, &error)) {
    log_message(camera->log, LOG_LEVEL_ERR, "Couldn't create the camera block file: %s",
                error.c_str());
    return false;
  }
  if (!start_server(camera->block.path.c_str(), &camera->server, &error)) {
    log_message(camera->log, LOG_LEVEL_ERR, "Couldn't start the camera server: %s", error.c_str());
    release_block_file(&camera->block);
    return false;
  }
  // The server has opened, mapped and unlinked the block file once it answers.
  if (exchange(camera->server, CGD_TEST_CONNECTION, kReplyTimeoutMs) != Reply::kOk) {
    log_message(camera->log, LOG_LEVEL_ERR, "Camera server did not start");
    stop_server(&camera->server, 0);
    release_block_file(&camera->block);
    return false;
  }
  remove_block_names(&camera->block);
  camera->connected = true;
  return true;
}

// One request on a ready handle. A server that fails to answer is ended at
// once; the next setup starts a fresh one.
Reply request(ClkCamera *camera, uint8_t code) {
  camera->in_exchange = true;
  const Reply reply = exchange(camera->server, code, kReplyTimeoutMs);
  camera->in_exchange = false;
  if (reply == Reply::kBroken) {
    log_message(camera->log, LOG_LEVEL_ERR, "Camera server stopped answering");
    disconnect(camera, 0);
  }
  return reply;
}

// A request whose result is the word at offset 4; 0 when it fails.
int32_t request_value(ClkCamera *camera, uint8_t code) {
  if (!ready(camera) || request(camera, code) != Reply::kOk) return 0;
  return CGD_blockWord(camera->block.data, CGD_ARG1_OFFSET);
}

bool picture_fits_block(int32_t width, int32_t height) {
  return width > 0 && height > 0 &&
         CGD_yuyvRowBytes(width) * height <= static_cast<int64_t>(CGD_PIXELS_SIZE);
}

// Copies the frame in the pixel area to `destination`, whose rows are
// CGD_yuyvRowBytes(width) apart. The server's rows may be longer (padding).
bool copy_frame(const ClkCamera &camera, uint8_t *destination) {
  const int32_t frame_size = CGD_blockWord(camera.block.data, CGD_ARG2_OFFSET);
  const int32_t line_size = static_cast<int32_t>(CGD_yuyvRowBytes(camera.width));
  if (frame_size <= 0 || static_cast<size_t>(frame_size) > CGD_PIXELS_SIZE ||
      frame_size % camera.height != 0 || frame_size / camera.height < 2 * camera.width) {
    log_message(camera.log, LOG_LEVEL_ERR, "Camera server sent a frame of %d bytes for %dx%d",
                frame_size, camera.width, camera.height);
    return false;
  }
  const int32_t row_size = frame_size / camera.height;
  const uint8_t *source = camera.block.data + CGD_PIXELS_OFFSET;
  if (row_size == line_size) {
    memcpy(destination, source, static_cast<size_t>(frame_size));
    return true;
  }
  const int32_t copied = row_size < line_size ? row_size : line_size;
  for (int32_t row = 0; row < camera.height; ++row) {
    uint8_t *target = destination + static_cast<size_t>(row) * line_size;
    memcpy(target, source + static_cast<size_t>(row) * row_size, static_cast<size_t>(copied));
    memset(target + copied, 0, static_cast<size_t>(line_size - copied));
  }
  return true;
}

}  // namespace

extern "C" {

int32_t clkSetVerbose(int32_t verbose) {
  set_server_verbose(verbose);
  return 1;
}

ClkCamera *clkNew(LogCallback log, const char * /*path_prefix: recordings are framepipe's*/) {
  ClkCamera *camera = new (std::nothrow) ClkCamera;
  if (camera == nullptr) {
    log_message(log, LOG_LEVEL_ERR, "Couldn't allocate the camera handle");
    return nullptr;
  }
  camera->log = log;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&camera->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (!connect(camera)) {
    pthread_mutex_destroy(&camera->mutex);
    delete camera;
    return nullptr;
  }
  return camera;
}

int32_t clkSetupDevice(ClkCamera *camera, int32_t index, int32_t width, int32_t height) {
  if (camera == nullptr) return 0;
  if (width <= 0 || height <= 0) {
    log_message(camera->log, LOG_LEVEL_ERR, "Invalid camera picture size %dx%d", width, height);
    return 0;
  }
  HandleLock lock(camera);
  if (!ready(camera) && !connect(camera)) return 0;
  CGD_setBlockWord(camera->block.data, CGD_ARG0_OFFSET, index);
  CGD_setBlockWord(camera->block.data, CGD_ARG1_OFFSET, width);
  CGD_setBlockWord(camera->block.data, CGD_ARG2_OFFSET, height);
  if (request(camera, CGD_SETUP_DEVICE) != Reply::kOk) return 0;
  if (CGD_blockWord(camera->block.data, CGD_SETUP_RESULT_OFFSET) != 1) {
    log_message(camera->log, LOG_LEVEL_ERR, "Couldn't set up camera %d at %dx%d", index, width,
                height);
    return 0;
  }
  camera->width = request_value(camera, CGD_GET_WIDTH);
  camera->height = request_value(camera, CGD_GET_HEIGHT);
  if (!picture_fits_block(camera->width, camera->height)) {
    log_message(camera->log, LOG_LEVEL_ERR, "Camera %d reports an unusable size %dx%d", index,
                camera->width, camera->height);
    return 0;
  }
  camera->device_set_up = true;
  return 1;
}

int32_t clkGetWidth(ClkCamera *camera, int32_t /*index: one camera per server*/) {
  if (camera == nullptr) return 0;
  HandleLock lock(camera);
  return request_value(camera, CGD_GET_WIDTH);
}

int32_t clkGetHeight(ClkCamera *camera, int32_t /*index: one camera per server*/) {
  if (camera == nullptr) return 0;
  HandleLock lock(camera);
  return request_value(camera, CGD_GET_HEIGHT);
}

int32_t clkGetPixelFormat(void) { return CLK_PIX_FMT_YUYV422; }

int32_t clkGetPixels(ClkCamera *camera, int32_t index, uint8_t *destination, int32_t /*wait*/,
                     int32_t /*convert*/) {
  if (camera == nullptr || destination == nullptr) return 0;
  {
    HandleLock lock(camera);
    if (ready(camera) && camera->device_set_up) {
      CGD_setBlockWord(camera->block.data, CGD_ARG0_OFFSET, index);
      if (request(camera, CGD_GET_PIXELS) != Reply::kOk) return 0;
      // The server has already waited about two seconds for a frame.
      if (CGD_blockWord(camera->block.data, CGD_ARG1_OFFSET) != 1) return 0;
      return copy_frame(*camera, destination) ? 1 : 0;
    }
  }
  pause_ms(kNoServerPauseMs);
  return 0;
}

int32_t clkStopDevice(ClkCamera *camera, int32_t index) {
  if (camera == nullptr) return 0;
  HandleLock lock(camera);
  camera->device_set_up = false;
  if (!ready(camera)) return 0;
  CGD_setBlockWord(camera->block.data, CGD_ARG0_OFFSET, index);
  return request(camera, CGD_STOP_DEVICE) == Reply::kOk ? 1 : 0;
}

int32_t clkDelete(ClkCamera *camera) {
  if (camera == nullptr) return 0;
  {
    HandleLock lock(camera);
    // The server releases the camera only when told to stop.
    if (ready(camera) && camera->device_set_up) {
      CGD_setBlockWord(camera->block.data, CGD_ARG0_OFFSET, 0);
      request(camera, CGD_STOP_DEVICE);
    }
    disconnect(camera, kExitGraceMs);
  }
  pthread_mutex_destroy(&camera->mutex);
  delete camera;
  return 1;
}

void clkSetServerPath(const char *path) { set_server_path(path); }
}
