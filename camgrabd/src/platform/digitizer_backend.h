/* A digitizer backend: the source of the video digitizer components behind
 * capture_platform.h. The platform layer searches, opens and drives
 * digitizers only through the selected backend's table; the enumeration,
 * grab engine and device object never see a backend. A missing entry makes
 * the matching call answer kDigiUnimpErr. */
#ifndef CAMGRABD_DIGITIZER_BACKEND_H
#define CAMGRABD_DIGITIZER_BACKEND_H

#include "capture_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Grabber-level calls whose status a backend may decide for its device. */
typedef enum GrabberCall {
  kGrabberNewChannel,
  kGrabberGetTimeBase,
  kGrabberSequenceSetTimeBase
} GrabberCall;

typedef struct DigitizerBackend {
  const char *name;

  /* Digitizer components, indexed 0..count-1 in search order. */
  int (*digitizerCount)();
  void (*describeDigitizer)(int index, ComponentDescription *description);
  void *(*openDigitizer)(int index);        /* null: cannot be opened */
  OSErr (*closeDigitizer)(void *digitizer); /* frees the state whatever it answers */

  OSErr (*getNumberOfInputs)(void *digitizer, int16_t *lastInput);
  OSErr (*getDeviceNameAndFlags)(void *digitizer, Str255 name, uint32_t *flags);
  OSErr (*getInputName)(void *digitizer, long input, Str255 name);
  OSErr (*setInput)(void *digitizer, int16_t input);
  OSErr (*getDigitizerInfo)(void *digitizer, DigitizerInfo *info);
  OSErr (*getMaxSrcRect)(void *digitizer, int16_t inputStd, Rect *rect);
  OSErr (*setDigitizerRect)(void *digitizer, const Rect *rect);
  OSErr (*getDigitizerRect)(void *digitizer, Rect *rect);
  OSErr (*setCompressionOnOff)(void *digitizer, bool on);
  OSErr (*setFrameRate)(void *digitizer, Fixed framesPerSecond);
  OSErr (*setCompression)(void *digitizer, OSType codecType, int16_t depth, const Rect *bounds,
                          CodecQ spatialQuality, CodecQ temporalQuality, int32_t keyFrameRate);
  OSErr (*getImageDescription)(void *digitizer, ImageDescriptionHandle desc);
  OSErr (*resetCompressSequence)(void *digitizer);
  OSErr (*compressOneFrameAsync)(void *digitizer);
  OSErr (*compressDone)(void *digitizer, uint8_t *done, Ptr *data, long *dataSize,
                        uint8_t *similarity, TimeRecord *time);
  OSErr (*releaseCompressBuffer)(void *digitizer, Ptr data);
  OSErr (*getDataRate)(void *digitizer, long *millisecondsPerFrame, Fixed *framesPerSecond,
                       long *bytesPerSecond);

  /* Status of a grabber-level call; `digitizer` is the one bound to the
   * channel, null before binding. Null entry: always 0. */
  OSErr (*grabberCallStatus)(void *digitizer, GrabberCall call);

  /* Decodes one frame of the backend's codecs into 'yuvs' pixels at the
   * description's width and height, `rowBytes` apart. */
  OSErr (*decodeFrame)(const ImageDescription *desc, const void *data, long dataSize, uint8_t *yuvs,
                       long rowBytes);
} DigitizerBackend;

/* The backend the platform layer uses; the backend without digitizers until
 * one is set. Setting a backend closes nothing: set it before any search. */
void setDigitizerBackend(const DigitizerBackend *backend);
const DigitizerBackend *currentDigitizerBackend(void);

/* A backend that offers no digitizers. */
const DigitizerBackend *noDigitizerBackend(void);

#ifdef __cplusplus
}
#endif

#endif
