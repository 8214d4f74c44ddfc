// The camera device object: list cameras, set one up at a frame size, fetch
// its frames as 'yuvs' pixels, stop it.
#ifndef CAMGRABD_CAMERA_DEVICE_H
#define CAMGRABD_CAMERA_DEVICE_H

#include "grab_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CGD_MAX_DEVICES = 20,
  CGD_DEVICE_NAME_SLOT = 256,
  CGD_MAX_WIDTH = 1280,
  CGD_MAX_HEIGHT = 1024,
  CGD_MAX_FETCH_ATTEMPTS = 30,
  CGD_FETCH_PAUSE_US = 66000,
  /* consecutive failing polls after which a frame fetch gives up */
  CGD_MAX_IDLE_ERRORS = 31
};

typedef struct CgdDevice {
  VdigGrabRef grab;
  GWorldPtr offscreen;
  Ptr pixels;
  int32_t size;
  Rect bounds;
  int32_t deviceIndex;
} CgdDevice;

extern char deviceNames[CGD_MAX_DEVICES][CGD_DEVICE_NAME_SLOT];
extern int gVerbose;

void *CGD_new(void);
void CGD_delete(void *handle);
void CGD_setVerbose(int flag);
int CGD_listDevices(void);
const char *CGD_getDeviceName(int deviceIndex);
int CGD_setupDevice(void *handle, int deviceIndex, int width, int height);
int CGD_isDeviceSetup(void *handle, int deviceIndex);
int CGD_getWidth(void *handle, int deviceIndex);
int CGD_getHeight(void *handle, int deviceIndex);
int CGD_getSize(void *handle, int deviceIndex);
int CGD_isFrameNew(void *handle, int deviceIndex);
int CGD_getPixels(void *handle, int deviceIndex, unsigned char *destination, int, int);
void CGD_showSettingsWindow(void *handle, int deviceIndex);
void CGD_stopDevice(void *handle, int deviceIndex);

/* The pause between frame polls (usleep unless replaced, e.g. by a test). */
typedef void (*CgdPauseFunction)(unsigned microseconds);
void CGD_setPauseFunction(CgdPauseFunction pause);

#ifdef __cplusplus
}
#endif

#endif
