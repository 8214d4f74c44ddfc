// Grabbing one camera input: a digitizer capturing compressed frames, a
// sequence grabber channel bound to it, and a decompression sequence into an
// offscreen world.
#ifndef CAMGRABD_GRAB_ENGINE_H
#define CAMGRABD_GRAB_ENGINE_H

#include "platform/capture_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

// State of one grab, zeroed by vdgNew and again by vdgInit; the handles and components in it are
// released by vdgUninit, the destination excepted.
typedef struct tagVdigGrab {
  // Set by vdgPreflightGrabbing; required by vdgStartGrabbing and the source size queries, and
  // cleared only by vdgInit.
  int32_t preflighted;
  // Set by vdgStartGrabbing and cleared by vdgStopGrabbing; vdgPoll refuses while it is 0.
  int32_t grabbing;
  SeqGrabComponent grabber;
  SGChannel channel;
  VideoDigitizerComponent digitizer;
  // Owned; replaced by each preflight and disposed by vdgUninit. Its cType may be rewritten when
  // decoding begins.
  ImageDescriptionHandle imageDescription;
  Rect digitizerRect;
  GWorldPtr destination;  // not owned
  // 0 when no decompression sequence is running.
  ImageSequence sequence;
  // This field through frameRate are filled only by vdgGetSettings from the channel.
  int16_t depth;
  DecompressorComponent compressor;
  CodecQ spatialQuality;
  CodecQ temporalQuality;
  int32_t keyFrameRate;
  // 16.16 fixed point.
  Fixed frameRate;
} VdigGrab, *VdigGrabRef;

VdigGrabRef vdgNew(void);
void vdgDelete(VdigGrabRef grab);
void vdgSetVerbose(int flag);

// deviceIndex counts inputs across all digitizers in search order.
OSErr vdgInit(VdigGrabRef grab, int deviceIndex);
OSErr vdgGetSettings(VdigGrabRef grab);
OSErr vdgPreflightGrabbing(VdigGrabRef grab, int width, int height);
OSErr vdgSetDestination(VdigGrabRef grab, GWorldPtr destination);
OSErr vdgStartGrabbing(VdigGrabRef grab);
int vdgIsGrabbing(VdigGrabRef grab);
OSErr vdgPoll(VdigGrabRef grab, uint8_t *done, Ptr *data, long *dataSize, uint8_t *similarity,
              TimeRecord *time);
OSErr vdgIdle(VdigGrabRef grab, int *gotFrame);
OSErr vdgStopGrabbing(VdigGrabRef grab);
OSErr vdgUninit(VdigGrabRef grab);
void vdgShowSettingsWindow(VdigGrabRef grab);

OSErr createOffscreenGWorld(GWorldPtr *world, OSType pixelFormat, const Rect *bounds);
void disposeOffscreenGWorld(GWorldPtr world);

OSErr vdgDecompressionSequenceBegin(VdigGrabRef grab, GWorldPtr destination, const Rect *bounds);
OSErr vdgDecompressionSequenceWhen(VdigGrabRef grab, Ptr data, long dataSize);
OSErr vdgDecompressionSequenceEnd(VdigGrabRef grab);
OSErr vdgReleaseBuffer(VdigGrabRef grab, Ptr data);
OSErr vdgGetDataRate(VdigGrabRef grab, long *millisecondsPerFrame, long *frameRate,
                     long *bytesPerSecond);
OSErr vdgGetImageDescription(VdigGrabRef grab, ImageDescriptionHandle desc);
OSErr vdgGetSrcWidth(VdigGrabRef grab, int *width);
OSErr vdgGetSrcHeight(VdigGrabRef grab, int *height);
OSErr vdgSetFrameRate(VdigGrabRef grab, float framesPerSecond);

SeqGrabComponent MakeSequenceGrabber(WindowRef window);
OSErr MakeSequenceGrabChannel(SeqGrabComponent grabber, SGChannel *channel);
OSErr InitTimeBaseRate(VdigGrabRef grab);
bool MySGModalFilterProc(DialogRef dialog, const EventRecord *event, int16_t *itemHit, long refCon);

// 16.16 value passed for a frame rate: truncated toward zero, held to int32.
Fixed vdgFrameRateToFixed(float framesPerSecond);

#ifdef __cplusplus
}
#endif

#endif
