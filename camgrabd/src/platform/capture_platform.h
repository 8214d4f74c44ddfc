/* Capture and graphics services used by camgrabd: component search and
 * open/close, video digitizer calls, a sequence grabber with one video
 * channel, decompression sequences, offscreen worlds and handles.
 *
 * The shapes follow the media-component model the server was written for:
 * 16-bit signed statuses (0 for success), four-character codes, int16
 * rectangles and handles. The digitizers themselves come from a backend
 * (digitizer_backend.h); everything else here is generic. */
#ifndef CAMGRABD_CAPTURE_PLATFORM_H
#define CAMGRABD_CAPTURE_PLATFORM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;
typedef uint32_t OSType;
typedef int32_t Fixed; /* 16.16 fixed point */
typedef uint32_t CodecQ;
typedef uint16_t CodecFlags;
typedef char *Ptr;
typedef char **Handle;
typedef unsigned char Str255[256]; /* length byte, then up to 255 characters */

#define FOUR_CC(a, b, c, d) \
  ((OSType)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

enum {
  noErr = 0,
  paramErr = -50,
  memFullErr = -108,
  nilHandleErr = -109,
  kDeviceNotConnectedErr = 704,
  kDigiUnimpErr = -2201,
  kNoGrabErr = -2202, /* an operation found no grab or sequence */
  kNotPreflightedErr = -2209,
  kCodecErr = -8960,
  kNoCodecErr = -8961,
  kNoChannelErr = -9405 /* no channel: device busy or missing */
};

typedef struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
} Rect;

/* ---- Component search, open and close ---------------------------------- */

typedef struct ComponentRecord *Component;
typedef struct ComponentInstanceRecord *ComponentInstance;
typedef ComponentInstance VideoDigitizerComponent;
typedef ComponentInstance SeqGrabComponent;
typedef Component DecompressorComponent;

typedef struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  uint32_t componentFlags;
  uint32_t componentFlagsMask;
} ComponentDescription;

#define kVideoDigitizerComponentType FOUR_CC('v', 'd', 'i', 'g')
#define kSequenceGrabberComponentType FOUR_CC('b', 'a', 'r', 'g')
#define kVideoMediaType FOUR_CC('v', 'i', 'd', 'e')
/* The platform's fastest decompressor. */
#define kBestSpeedCodec ((DecompressorComponent)(intptr_t)-1)

/* Next component after `previous` (null: from the start) matching `looking`;
 * zero fields in `looking` match anything. Null at the end. */
Component FindNextComponent(Component previous, const ComponentDescription *looking);
OSErr GetComponentInfo(Component component, ComponentDescription *description, Handle name,
                       Handle info, Handle icon);
ComponentInstance OpenComponent(Component component);
ComponentInstance OpenDefaultComponent(OSType type, OSType subtype);
/* Closes and frees the instance whatever the status; 704: device not connected. */
OSErr CloseComponent(ComponentInstance instance);

/* ---- Video digitizer calls ---------------------------------------------- */

typedef struct DigitizerInfo {
  int16_t vdigType;
  uint32_t inputCapabilityFlags;
  uint32_t outputCapabilityFlags;
  uint32_t inputCurrentFlags;
  uint32_t outputCurrentFlags;
  int16_t minDestHeight, minDestWidth, maxDestHeight, maxDestWidth;
} DigitizerInfo;

#define kDigiOutDoesCompress (1u << 27)
#define kDigiNameFromInput 1u /* device flag: the input's name names the device */

typedef struct ImageDescription {
  int32_t idSize;
  OSType cType;
  int16_t width;
  int16_t height;
  int32_t dataSize;
  int16_t depth;
} ImageDescription;
typedef ImageDescription **ImageDescriptionHandle;

typedef struct TimeBaseRecord *TimeBase;
typedef struct TimeRecord {
  int64_t value;
  int32_t scale;
  TimeBase base;
} TimeRecord;

OSErr VDGetNumberOfInputs(VideoDigitizerComponent vd, int16_t *lastInput);
OSErr VDGetDeviceNameAndFlags(VideoDigitizerComponent vd, Str255 name, uint32_t *flags);
OSErr VDGetInputName(VideoDigitizerComponent vd, long input, Str255 name);
OSErr VDSetInput(VideoDigitizerComponent vd, int16_t input);
OSErr VDGetDigitizerInfo(VideoDigitizerComponent vd, DigitizerInfo *info);
OSErr VDGetMaxSrcRect(VideoDigitizerComponent vd, int16_t inputStd, Rect *maxSrcRect);
OSErr VDSetDigitizerRect(VideoDigitizerComponent vd, const Rect *digitizerRect);
OSErr VDGetDigitizerRect(VideoDigitizerComponent vd, Rect *digitizerRect);
OSErr VDSetCompressionOnOff(VideoDigitizerComponent vd, bool on);
OSErr VDSetFrameRate(VideoDigitizerComponent vd, Fixed framesPerSecond);
OSErr VDSetCompression(VideoDigitizerComponent vd, OSType codecType, int16_t depth,
                       const Rect *bounds, CodecQ spatialQuality, CodecQ temporalQuality,
                       int32_t keyFrameRate);
OSErr VDGetImageDescription(VideoDigitizerComponent vd, ImageDescriptionHandle desc);
OSErr VDResetCompressSequence(VideoDigitizerComponent vd);
OSErr VDCompressOneFrameAsync(VideoDigitizerComponent vd);
OSErr VDCompressDone(VideoDigitizerComponent vd, uint8_t *done, Ptr *data, long *dataSize,
                     uint8_t *similarity, TimeRecord *time);
OSErr VDReleaseCompressBuffer(VideoDigitizerComponent vd, Ptr data);
OSErr VDGetDataRate(VideoDigitizerComponent vd, long *millisecondsPerFrame, Fixed *framesPerSecond,
                    long *bytesPerSecond);

/* ---- Sequence grabber and movie toolbox --------------------------------- */

typedef struct SGChannelRecord *SGChannel;
typedef struct GWorldRecord *GWorldPtr;
typedef GWorldPtr CGrafPtr;
typedef struct GDeviceRecord **GDHandle;
typedef struct WindowRecord *WindowRef;
typedef struct DialogRecord *DialogRef;

typedef struct EventRecord {
  uint16_t what;
  uintptr_t message;
  uint32_t when;
  int16_t modifiers;
} EventRecord;
enum { updateEvt = 6 };

typedef bool (*SGModalFilterUPP)(DialogRef dialog, const EventRecord *event, int16_t *itemHit,
                                 long refCon);

enum { seqGrabRecord = 1 };
enum { seqGrabDontMakeMovie = 32 };

OSErr EnterMovies(void);
void ExitMovies(void);

OSErr SGInitialize(SeqGrabComponent grabber);
OSErr SGSetGWorld(SeqGrabComponent grabber, CGrafPtr port, GDHandle device);
OSErr SGSetDataRef(SeqGrabComponent grabber, Handle dataRef, OSType dataRefType, long flags);
OSErr SGNewChannel(SeqGrabComponent grabber, OSType channelType, SGChannel *channel);
OSErr SGSetChannelUsage(SGChannel channel, long usage);
OSErr SGDisposeChannel(SeqGrabComponent grabber, SGChannel channel);
OSErr SGSetVideoDigitizerComponent(SGChannel channel, VideoDigitizerComponent vd);
OSErr SGGetVideoCompressor(SGChannel channel, int16_t *depth, DecompressorComponent *compressor,
                           CodecQ *spatialQuality, CodecQ *temporalQuality, int32_t *keyFrameRate);
OSErr SGGetFrameRate(SGChannel channel, Fixed *frameRate);
OSErr SGGetTimeBase(SeqGrabComponent grabber, TimeBase *timeBase);
void SetTimeBaseRate(TimeBase timeBase, Fixed rate);
Fixed GetTimeBaseRate(TimeBase timeBase);
OSErr SGPause(SeqGrabComponent grabber, uint8_t pause);
/* No dialog can be shown here: returns at once as if the user closed it. */
OSErr SGSettingsDialog(SeqGrabComponent grabber, SGChannel channel, int16_t numPanels,
                       ComponentInstance *panels, long flags, SGModalFilterUPP filter,
                       long filterRefCon);

/* ---- Decompression sequences -------------------------------------------- */

typedef int32_t ImageSequence;
typedef struct MatrixRecord {
  Fixed matrix[3][3];
} MatrixRecord;
typedef struct PixMap {
  Ptr baseAddr;
  int32_t rowBytes;
  Rect bounds;
  OSType pixelFormat;
  bool locked;
} PixMap;
typedef PixMap **PixMapHandle;

#define k422YpCbCr8PixelFormat FOUR_CC('y', 'u', 'v', 's') /* Y0 Cb Y1 Cr */

void GetPixBounds(PixMapHandle pixMap, Rect *bounds);
void RectMatrix(MatrixRecord *matrix, const Rect *source, const Rect *destination);
OSErr DecompressSequenceBeginS(ImageSequence *sequence, ImageDescriptionHandle desc, Ptr data,
                               long dataSize, CGrafPtr port, GDHandle device, const Rect *srcRect,
                               const MatrixRecord *matrix, int16_t mode, Handle mask,
                               CodecFlags flags, CodecQ accuracy, DecompressorComponent codec);
/* Decodes synchronously: the pixels are in the port when it returns. */
OSErr DecompressSequenceFrameWhen(ImageSequence sequence, Ptr data, long dataSize,
                                  CodecFlags inFlags, CodecFlags *outFlags, void *completion,
                                  const TimeRecord *frameTime);
OSErr CDSequenceSetTimeBase(ImageSequence sequence, TimeBase timeBase);
OSErr CDSequenceEnd(ImageSequence sequence);

/* ---- Offscreen worlds, windows and handles ------------------------------ */

OSErr QTNewGWorld(GWorldPtr *world, OSType pixelFormat, const Rect *bounds, Handle colorTable,
                  GDHandle device, long flags);
void DisposeGWorld(GWorldPtr world);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
bool LockPixels(PixMapHandle pixMap);
void UnlockPixels(PixMapHandle pixMap);
Ptr GetPixBaseAddr(PixMapHandle pixMap);
long GetPixRowBytes(PixMapHandle pixMap);
void GetGWorld(CGrafPtr *port, GDHandle *device);
void SetGWorld(CGrafPtr port, GDHandle device);
/* Erases to white in the current world. */
void EraseRect(const Rect *rect);

CGrafPtr GetWindowPort(WindowRef window);
void BeginUpdate(WindowRef window);
void EndUpdate(WindowRef window);

Handle NewHandle(long size);
void DisposeHandle(Handle handle);
OSErr SetHandleSize(Handle handle, long size);
long GetHandleSize(Handle handle);

#ifdef __cplusplus
}
#endif

#endif
