/* camlink: client library for the local camera server (camgrabd).
 *
 * A camera stream goes through: clkSetVerbose(0), clkNew, clkSetupDevice,
 * clkGetWidth / clkGetHeight / clkGetPixelFormat, clkGetPixels in a loop,
 * then clkStopDevice and clkDelete. Listing (clkListDevices, then
 * clkGetDeviceName for indices below the count) needs no handle.
 *
 * clkGetPixels may run on one thread while another thread lists cameras or
 * opens and closes other handles. A server that dies or stalls turns into the
 * failure result of the operation; it never crashes or hangs the caller. */
#ifndef CAMLINK_H
#define CAMLINK_H

#include <stdint.h>

#include "watchlayer_log.h" /* LogCallback and the message levels */

#define CAMLINK_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One connection to a camera server process. */
typedef struct ClkCamera ClkCamera;

/* Number of local cameras; call before reading any name. */
CAMLINK_API int32_t clkListDevices(void);
/* Name of camera `index` (0 .. count-1) from the last listing, or null.
 * The string is never freed: it stays valid for the life of the process. */
CAMLINK_API const char *clkGetDeviceName(int32_t index);
/* Verbose flag (nonzero: progress messages on standard error) of the
 * servers started after this call. */
CAMLINK_API int32_t clkSetVerbose(int32_t verbose);
/* Starts a camera server for one stream; null on failure (logged through
 * `log`, or on standard error without one). `path_prefix` is not used. */
CAMLINK_API ClkCamera *clkNew(LogCallback log, const char *path_prefix);
/* Sets up camera `index` at width x height; 0 on failure. Starts a fresh
 * server first when the handle's server has died or stopped answering. */
CAMLINK_API int32_t clkSetupDevice(ClkCamera *camera, int32_t index, int32_t width, int32_t height);
/* Picture size of the set-up camera; 0 on failure. */
CAMLINK_API int32_t clkGetWidth(ClkCamera *camera, int32_t index);
CAMLINK_API int32_t clkGetHeight(ClkCamera *camera, int32_t index);
/* Pixel format of delivered pictures, as an FFmpeg AVPixelFormat number:
 * always AV_PIX_FMT_YUYV422 (1). */
CAMLINK_API int32_t clkGetPixelFormat(void);
/* Writes the next picture at `destination` (width x height in the reported
 * format, laid out in one buffer as FFmpeg does with alignment 1: rows of
 * 4 x ((width + 1) / 2) bytes); 0 when none came within the server's wait
 * of about two seconds, or when the server is gone (then after a short
 * pause). `wait` and `convert` are ignored; pass 1, 1. */
CAMLINK_API int32_t clkGetPixels(ClkCamera *camera, int32_t index, uint8_t *destination,
                                 int32_t wait, int32_t convert);
/* Stops the camera and releases it; the server keeps running. */
CAMLINK_API int32_t clkStopDevice(ClkCamera *camera, int32_t index);
/* Stops the camera if needed, ends the server (killing it if it does not
 * exit within two seconds) and releases the handle; null is allowed. */
CAMLINK_API int32_t clkDelete(ClkCamera *camera);

#ifdef __cplusplus
}
#endif

#endif
