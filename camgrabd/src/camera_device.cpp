// The camera device object over one grab record and one offscreen world.
#include "camera_device.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digitizer_enumeration.h"

// Name slots filled by CGD_listDevices and read by CGD_getDeviceName.
char deviceNames[CGD_MAX_DEVICES][CGD_DEVICE_NAME_SLOT];
int gVerbose = 0;

namespace {

// Leaves one byte of each 256-byte slot for the terminating NUL.
constexpr long kNameLength = CGD_DEVICE_NAME_SLOT - 1;
// Returned for an index outside the table, so callers always get a string.
const char kNoName[] = "";

void sleepMicroseconds(unsigned microseconds) { usleep(microseconds); }

// Called between polls in CGD_getPixels; CGD_setPauseFunction with null restores usleep.
CgdPauseFunction gPause = sleepMicroseconds;

CgdDevice *deviceOf(void *handle) { return static_cast<CgdDevice *>(handle); }

}  // namespace

void CGD_setPauseFunction(CgdPauseFunction pause) { gPause = pause ? pause : sleepMicroseconds; }

void *CGD_new(void) {
  // calloc zeroes every field, so offscreen starts null, which CGD_setupDevice relies on when it
  // looks for an earlier world.
  auto *device = static_cast<CgdDevice *>(std::calloc(1, sizeof(CgdDevice)));
  if (!device) return nullptr;
  if (!(device->grab = vdgNew())) {
    std::free(device);
    return nullptr;
  }
  return device;
}

void CGD_delete(void *handle) {
  CgdDevice *device = deviceOf(handle);
  if (!device) return;
  vdgDelete(device->grab);
  device->grab = nullptr;
  std::free(device);
}

void CGD_setVerbose(int flag) {
  gVerbose = flag;
  vdgSetVerbose(flag);
}

int CGD_listDevices(void) {
  int16_t found = 0;
  // A failing count is logged and treated as no devices.
  if (OSErr status = vdgGetNumberOfInputs(&found)) {
    fprintf(stderr, "CGD_listDevices err=%i\n", status);
    found = 0;
  }
  // The name table has 20 slots; only the devices that have one are listed.
  int count = found;
  if (count > CGD_MAX_DEVICES) {
    fprintf(stderr, "CGD_listDevices: only the first %d of %d devices are listed\n",
            CGD_MAX_DEVICES, count);
    count = CGD_MAX_DEVICES;
  }
  // A failing name lookup is only logged; the slot keeps what it held before.
  for (int i = 0; i < count; ++i) {
    long length = kNameLength;
    if (OSErr status = vdgGetDeviceNameAndFlags(i, deviceNames[i], &length, nullptr))
      fprintf(stderr, "vdgGetDeviceNameAndFlags err=%i\n", status);
  }
  return count;
}

const char *CGD_getDeviceName(int deviceIndex) {
  // Checks against the table size, not against the count last listed.
  if (deviceIndex < 0 || deviceIndex >= CGD_MAX_DEVICES) return kNoName;
  return deviceNames[deviceIndex];
}

int CGD_setupDevice(void *handle, int deviceIndex, int width, int height) {
  CgdDevice *device = deviceOf(handle);
  if (!device) return 0;
  // Refuses a second set-up while the grab is running.
  if (vdgIsGrabbing(device->grab)) {
    fprintf(stderr, "Device %i already set up\n", deviceIndex);
    return 0;
  }
  // The frame keeps the low 16 bits of each side: a negative request can
  // still come out large, so the kept sides are held to the limits too.
  const int16_t keptWidth = static_cast<int16_t>(width), keptHeight = static_cast<int16_t>(height);
  // Example: width -64000 passes the first test, but its low 16 bits make 1536, which is over 1280
  // and rejected.
  if (width > CGD_MAX_WIDTH || height > CGD_MAX_HEIGHT || keptWidth > CGD_MAX_WIDTH ||
      keptHeight > CGD_MAX_HEIGHT) {
    fprintf(stderr, "Requested width or height too large\n");
    return 0;
  }
  device->deviceIndex = deviceIndex;
  // Rect order is top, left, bottom, right, so bottom holds the height and right the width;
  // CGD_getWidth and CGD_getHeight read these.
  device->bounds = Rect{0, 0, keptHeight, keptWidth};
  // The steps run in a fixed order: init, settings, preflight, offscreen world, destination,
  // start; each failure returns 0 at once.
  if (vdgInit(device->grab, deviceIndex)) {
    fprintf(stderr, "vdgInit failed\n");
    return 0;
  }
  if (vdgGetSettings(device->grab)) {
    fprintf(stderr, "vdgGetSettings failed\n");
    return 0;
  }
  if (vdgPreflightGrabbing(device->grab, width, height)) {
    fprintf(stderr, "vdgPreflightGrabbing failed\n");
    return 0;
  }
  // A world left by an earlier failed set-up is replaced, not leaked.
  if (device->offscreen) {
    disposeOffscreenGWorld(device->offscreen);
    device->offscreen = nullptr;
  }
  if (createOffscreenGWorld(&device->offscreen, k422YpCbCr8PixelFormat, &device->bounds)) {
    fprintf(stderr, "createOffscreenGWorld failed\n");
    return 0;
  }
  PixMapHandle pixMap = GetGWorldPixMap(device->offscreen);
  device->pixels = GetPixBaseAddr(pixMap);
  // Row bytes times rows, so any row padding is included: 320 x 240 with 640-byte rows gives
  // 153,600, the count CGD_getPixels copies.
  device->size =
      static_cast<int32_t>(GetPixRowBytes(pixMap) * (device->bounds.bottom - device->bounds.top));
  if (vdgSetDestination(device->grab, device->offscreen)) {
    fprintf(stderr, "vdgSetDestination failed\n");
    return 0;
  }
  if (vdgStartGrabbing(device->grab)) {
    fprintf(stderr, "vdgStartGrabbing failed\n");
    return 0;
  }
  return 1;
}

int CGD_isDeviceSetup(void *handle, int) {
  CgdDevice *device = deviceOf(handle);
  return device ? vdgIsGrabbing(device->grab) : 0;
}

int CGD_getWidth(void *handle, int) { return handle ? deviceOf(handle)->bounds.right : 0; }
int CGD_getHeight(void *handle, int) { return handle ? deviceOf(handle)->bounds.bottom : 0; }
int CGD_getSize(void *handle, int) { return handle ? deviceOf(handle)->size : 0; }

// One poll without waiting; the frame data is not copied, only reported.
int CGD_isFrameNew(void *handle, int) {
  CgdDevice *device = deviceOf(handle);
  if (!device) return 0;
  uint8_t done = 0, similarity = 0;
  Ptr data = nullptr;
  long dataSize = 0;
  TimeRecord time{};
  if (OSErr status = vdgPoll(device->grab, &done, &data, &dataSize, &similarity, &time)) {
    fprintf(stderr, "vdgPoll err=%i\n", status);
    return 0;
  }
  if (!done) return 0;
  // The frame is not decoded, but its buffer goes back so the digitizer
  // does not run out of buffers.
  vdgReleaseBuffer(device->grab, data);
  return 1;
}

// Each pass checks that grabbing still runs and idles once. An idle error with a frame returns 0;
// consecutive idle errors end the fetch at 31 without pausing; a clean pass resets that count. A
// clean pass without a frame pauses 66 ms, and the 31st such pass gives up after 30 pauses, about
// 1.98 s.
int CGD_getPixels(void *handle, int, unsigned char *destination, int, int) {
  CgdDevice *device = deviceOf(handle);
  if (!device || !destination) return 0;
  int attempts = 0, idleErrors = 0;
  for (;;) {
    if (!vdgIsGrabbing(device->grab)) {
      fprintf(stderr, "CGD_getPixels err: vdgIsGrabbing returned false\n");
      return 0;
    }
    int gotFrame = 0;
    if (OSErr status = vdgIdle(device->grab, &gotFrame)) {
      fprintf(stderr, "CGD_getPixels err: vdgIdle returned %d\n", status);
      if (gotFrame) return 0;
      // A digitizer failing every poll must not hold the server forever.
      if (++idleErrors >= CGD_MAX_IDLE_ERRORS) {
        fprintf(stderr, "CGD_getPixels err: too many attempts, giving up\n");
        return 0;
      }
      continue;
    }
    idleErrors = 0;
    if (gotFrame) {
      // Copies size bytes whatever width and height were passed, so destination must hold at least
      // that many.
      std::memcpy(destination, device->pixels, device->size);
      return 1;
    }
    if (++attempts > CGD_MAX_FETCH_ATTEMPTS) {
      fprintf(stderr, "CGD_getPixels err: too many attempts, giving up\n");
      return 0;
    }
    gPause(CGD_FETCH_PAUSE_US);
  }
}

void CGD_showSettingsWindow(void *handle, int) {
  if (handle) vdgShowSettingsWindow(deviceOf(handle)->grab);
}

// The grab object itself is kept, so CGD_setupDevice can run vdgInit on it again; CGD_delete frees
// it.
void CGD_stopDevice(void *handle, int) {
  CgdDevice *device = deviceOf(handle);
  if (!device) return;
  if (vdgStopGrabbing(device->grab)) fprintf(stderr, "vdgStopGrabbing failed\n");
  if (device->offscreen) {
    disposeOffscreenGWorld(device->offscreen);
    device->offscreen = nullptr;
  }
  if (vdgUninit(device->grab)) fprintf(stderr, "vdgUninit failed\n");
}
