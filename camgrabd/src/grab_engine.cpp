// The digitizer grab engine: one camera input captured as compressed frames
// and decoded into an offscreen world.
#include "grab_engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digitizer_enumeration.h"

namespace {

constexpr CodecQ kDecodeAccuracy = 0x300;
// 1.0 in 16.16 fixed point, the normal rate given to the grabber's time base.
constexpr Fixed kRateOne = 1 << 16;
constexpr long kDontMakeMovie = seqGrabDontMakeMovie;

// Prints "<what> err=%d" for a failed call and passes the status on.
OSErr report(const char *what, OSErr status) {
  // Zero passes silently; the status is returned unchanged so calls can be wrapped inline.
  if (status) fprintf(stderr, "%s err=%d\n", what, status);
  return status;
}

// What an earlier failed set-up left in the record: ended and closed before
// the record is cleared, so no camera stays open.
void releaseLeftovers(VdigGrabRef grab) {
  // The sequence is ended here because vdgUninit does not end it; vdgUninit then disposes the
  // description and closes the digitizer, channel and grabber.
  if (grab->sequence) CDSequenceEnd(grab->sequence);
  if (grab->imageDescription || grab->digitizer || grab->channel || grab->grabber) vdgUninit(grab);
}

// Starts decoding frames shaped by the preflighted description into destination. With bounds, a
// matrix maps the frame rectangle onto bounds: 320x240 frames, source {0, 0, 240, 320}, into
// bounds {0, 0, 480, 640} scale by two. Null bounds means no matrix.
OSErr beginSequence(VdigGrabRef grab, GWorldPtr destination, const Rect *bounds) {
  if (!grab->imageDescription || !*grab->imageDescription)
    return report("DecompressSequenceBeginS", nilHandleErr);
  ImageDescription &desc = **grab->imageDescription;
  MatrixRecord scale;
  const MatrixRecord *matrix = nullptr;
  if (bounds) {
    Rect source = {0, 0, desc.height, desc.width};
    RectMatrix(&scale, &source, bounds);
    matrix = &scale;
  }
  // The rewrite is made in the shared handle itself, so the description keeps the new code for
  // every later reader.
  if (desc.cType == FOUR_CC('y', 'u', 'v', '2')) desc.cType = FOUR_CC('y', 'u', 'v', 'u');
  return report("DecompressSequenceBeginS",
                DecompressSequenceBeginS(&grab->sequence, grab->imageDescription, nullptr, 0,
                                         destination, nullptr, nullptr, matrix, 0, nullptr, 0,
                                         kDecodeAccuracy, kBestSpeedCodec));
}

// The field is cleared only when CDSequenceEnd succeeds; a sequence that failed to end stays
// recorded, and releaseLeftovers ends it again at the next vdgInit.
OSErr endSequence(VdigGrabRef grab) {
  if (!grab->sequence) {
    fprintf(stderr, "vdgDecompressionSequenceEnd NULL sequence\n");
    return kNoGrabErr;
  }
  if (OSErr status = report("CDSequenceEnd", CDSequenceEnd(grab->sequence))) return status;
  grab->sequence = 0;
  return noErr;
}

// Decoding is synchronous, so the frame is in the destination and its buffer can be released once
// this returns.
OSErr decodeFrame(VdigGrabRef grab, Ptr data, long dataSize) {
  CodecFlags outFlags = 0;
  return report(
      "DecompressSequenceFrameWhen",
      DecompressSequenceFrameWhen(grab->sequence, data, dataSize, 0, &outFlags, nullptr, nullptr));
}

OSErr releaseBuffer(VdigGrabRef grab, Ptr data) {
  return report("VDReleaseCompressBuffer", VDReleaseCompressBuffer(grab->digitizer, data));
}

// Shared by the width and height queries: the description exists only after vdgPreflightGrabbing,
// so both refuse until it has run; name labels the log line.
OSErr sourceSide(VdigGrabRef grab, int *value, bool width, const char *name) {
  if (!grab || !value) return kNoGrabErr;
  if (!grab->preflighted) {
    fprintf(stderr, "%s called without previous successful vdgPreflightGrabbing()\n", name);
    return kNotPreflightedErr;
  }
  if (!grab->imageDescription || !*grab->imageDescription) return kNoGrabErr;
  *value = width ? (**grab->imageDescription).width : (**grab->imageDescription).height;
  return noErr;
}

}  // namespace

// Zeroed storage gives null handles and cleared flags, which vdgInit's leftover check relies on;
// null when allocation fails.
VdigGrabRef vdgNew(void) { return static_cast<VdigGrabRef>(std::calloc(1, sizeof(VdigGrab))); }

// Frees only the record: the components, handles and sequence it refers to are not released here,
// so vdgStopGrabbing and vdgUninit come first.
void vdgDelete(VdigGrabRef grab) {
  if (!grab) {
    fprintf(stderr, "vdgDelete NULL pointer\n");
    return;
  }
  std::free(grab);
}

// Sets the flag shared with the enumeration code, which both files consult.
void vdgSetVerbose(int flag) { verbose = flag; }

// Set-up order: release leftovers, zero the record, open the digitizer for the flat index, enter
// movies, make the grabber and channel, bind the digitizer and select its input. Zeroing also
// drops preflighted, grabbing and the destination, so preflight and vdgSetDestination must follow.
// On failure, parts already opened stay in the record for vdgUninit or the next vdgInit.
OSErr vdgInit(VdigGrabRef grab, int deviceIndex) {
  if (!grab) return kNoGrabErr;
  releaseLeftovers(grab);
  std::memset(grab, 0, sizeof *grab);
  // Becomes the input number within the chosen digitizer.
  int input = deviceIndex;
  if (OSErr status =
          report("getDigitizerComponent", getDigitizerComponent(&input, &grab->digitizer)))
    return status;
  if (OSErr status = report("EnterMovies", EnterMovies())) return status;
  if (!(grab->grabber = MakeSequenceGrabber(nullptr))) {
    fprintf(stderr, "MakeSequenceGrabber error\n");
    // A bare -1, not one of the named statuses.
    return -1;
  }
  OSErr status = MakeSequenceGrabChannel(grab->grabber, &grab->channel);
  // This status is logged here as busy or missing; MakeSequenceGrabChannel leaves it unlogged.
  if (status == kNoChannelErr) {
    fprintf(stderr, "Device busy or missing\n");
    return status;
  }
  if (report("MakeSequenceGrabChannel", status)) return status;
  if (report("SGSetVideoDigitizerComponent",
             status = SGSetVideoDigitizerComponent(grab->channel, grab->digitizer)))
    return status;
  if (report("VDSetInput", status = VDSetInput(grab->digitizer, static_cast<int16_t>(input))))
    return status;
  if (verbose) fprintf(stderr, "SETUP: Successfully initialized\n");
  return noErr;
}

// Opens the default grabber, initializes it, points it at the window's port and sets the no-movie
// flag; any failed step closes it and returns null. vdgInit passes a null window.
SeqGrabComponent MakeSequenceGrabber(WindowRef window) {
  SeqGrabComponent grabber = OpenDefaultComponent(kSequenceGrabberComponentType, 0);
  if (!grabber) {
    fprintf(stderr, "OpenDefaultComponent failed to open the default sequence grabber.\n");
    return nullptr;
  }
  OSErr status = report("SGInitialize", SGInitialize(grabber));
  if (!status) status = report("SGSetGWorld", SGSetGWorld(grabber, GetWindowPort(window), nullptr));
  if (!status) status = SGSetDataRef(grabber, nullptr, 0, kDontMakeMovie);
  if (status) {
    CloseComponent(grabber);
    return nullptr;
  }
  return grabber;
}

// Makes a video channel set for recording; on failure the channel is disposed and *channel set
// null, so nothing half-made is left.
OSErr MakeSequenceGrabChannel(SeqGrabComponent grabber, SGChannel *channel) {
  OSErr status = SGNewChannel(grabber, kVideoMediaType, channel);
  if (status && status != kNoChannelErr) fprintf(stderr, "SGNewChannel err=%d\n", status);
  if (!status) status = report("SGSetChannelUsage", SGSetChannelUsage(*channel, seqGrabRecord));
  if (status) {
    if (*channel) SGDisposeChannel(grabber, *channel);
    *channel = nullptr;
  }
  return status;
}

// Copies the channel's compressor and frame rate settings into the record; needs the channel made
// by vdgInit.
OSErr vdgGetSettings(VdigGrabRef grab) {
  if (!grab) return kNoGrabErr;
  if (OSErr status = report(
          "SGGetVideoCompressor",
          SGGetVideoCompressor(grab->channel, &grab->depth, &grab->compressor,
                               &grab->spatialQuality, &grab->temporalQuality, &grab->keyFrameRate)))
    return status;
  return report("SGGetFrameRate", SGGetFrameRate(grab->channel, &grab->frameRate));
}

// Configures the digitizer for compressed capture at width by height. Most steps only log failures
// and go on; preflighted is set whenever the info check passes, and the result is the reset's
// status.
OSErr vdgPreflightGrabbing(VdigGrabRef grab, int width, int height) {
  if (!grab) return kNoGrabErr;
  // Zeroed first: a call that fails may leave the record unwritten.
  DigitizerInfo info{};
  OSErr status = VDGetDigitizerInfo(grab->digitizer, &info);
  // Stops only when the info call fails and the flags lack the compress bit; a call that succeeds
  // goes on whatever the flags say.
  if (status && !(info.outputCapabilityFlags & kDigiOutDoesCompress)) {
    fprintf(stderr, "VDGetDigitizerInfo: not a compressed source device.\n");
    return status;
  }
  Rect maxRect = {0, 0, 0, 0};
  // Without the maximum source rectangle the digitizer keeps its own.
  if (!report("VDGetMaxSrcRect", VDGetMaxSrcRect(grab->digitizer, 0, &maxRect)))
    report("VDSetDigitizerRect", VDSetDigitizerRect(grab->digitizer, &maxRect));
  report("VDSetCompressionOnOff", VDSetCompressionOnOff(grab->digitizer, true));
  report("VDSetFrameRate", VDSetFrameRate(grab->digitizer, 0));
  // Rect order is top, left, bottom, right: 640 by 480 gives {0, 0, 480, 640}. Values are narrowed
  // to int16.
  Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  report("VDSetCompression", VDSetCompression(grab->digitizer, 0, 0, &bounds, 0, 0, 0));
  // A repeated preflight replaces the description; the new empty handle is filled by the
  // digitizer.
  if (grab->imageDescription) DisposeHandle(reinterpret_cast<Handle>(grab->imageDescription));
  grab->imageDescription = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
  report("VDGetImageDescription", VDGetImageDescription(grab->digitizer, grab->imageDescription));
  report("VDGetDigitizerRect", VDGetDigitizerRect(grab->digitizer, &grab->digitizerRect));
  OSErr result = VDResetCompressSequence(grab->digitizer);
  // Digitizers that do not implement the reset count as success.
  if (result == kDigiUnimpErr) {
    if (verbose)
      fprintf(stderr,
              "SETUP: VDResetCompressSequence err \"digiUnimpErr\" (expected with webcams)\n");
    result = noErr;
  }
  report("VDResetCompressSequence", result);
  grab->preflighted = 1;
  if (verbose) fprintf(stderr, "SETUP: Successfully preflighted\n");
  return result;
}

// Stores the pointer only; vdgStartGrabbing reads its bounds, so set it after vdgInit, which
// zeroes it, and before starting.
OSErr vdgSetDestination(VdigGrabRef grab, GWorldPtr destination) {
  if (grab) grab->destination = destination;
  return noErr;
}

// Queues the first capture, begins decoding scaled to the whole destination, then ties the
// sequence to the grabber's time base. grabbing is set even when the time base step fails, and
// that step's status is returned.
OSErr vdgStartGrabbing(VdigGrabRef grab) {
  if (!grab) return kNoGrabErr;
  if (!grab->preflighted) {
    fprintf(stderr, "vdgStartGrabbing called without previous successful vdgPreflightGrabbing()\n");
    return kNotPreflightedErr;
  }
  if (OSErr status = report("VDCompressOneFrameAsync", VDCompressOneFrameAsync(grab->digitizer)))
    return status;
  Rect bounds;
  GetPixBounds(GetGWorldPixMap(grab->destination), &bounds);
  if (OSErr status = beginSequence(grab, grab->destination, &bounds))
    return report("vdgDecompressionSequenceBegin", status);
  OSErr result = InitTimeBaseRate(grab);
  grab->grabbing = 1;
  if (verbose) fprintf(stderr, "SETUP: Successfully started grabbing\n");
  return result;
}

// Needs the decompression sequence already begun: the grabber's time base is run at rate one and
// attached to it.
OSErr InitTimeBaseRate(VdigGrabRef grab) {
  TimeBase timeBase = nullptr;
  if (OSErr status = report("SGGetTimeBase", SGGetTimeBase(grab->grabber, &timeBase)))
    return status;
  SetTimeBaseRate(timeBase, kRateOne);
  return report("CDSequenceSetTimeBase", CDSequenceSetTimeBase(grab->sequence, timeBase));
}

int vdgIsGrabbing(VdigGrabRef grab) { return grab && grab->grabbing ? 1 : 0; }

// Asks whether the queued capture is done; when it is, the next capture is queued at once, so one
// is always pending. The frame buffer returned in *data is the caller's to release.
OSErr vdgPoll(VdigGrabRef grab, uint8_t *done, Ptr *data, long *dataSize, uint8_t *similarity,
              TimeRecord *time) {
  if (!grab || !grab->grabbing) {
    fprintf(stderr, "vdgPoll error: not grabbing\n");
    return kNoGrabErr;
  }
  if (OSErr status = VDCompressDone(grab->digitizer, done, data, dataSize, similarity, time)) {
    fprintf(stderr, "vdgPoll error: not grabbing\n");
    return status;
  }
  if (!*done) return noErr;
  return report("VDCompressOneFrameAsync", VDCompressOneFrameAsync(grab->digitizer));
}

// One poll step: on a finished frame, decodes it into the destination and releases the buffer. A
// decode failure is only logged, so *gotFrame stays 1; a release failure is returned.
OSErr vdgIdle(VdigGrabRef grab, int *gotFrame) {
  *gotFrame = 0;
  uint8_t done = 0, similarity = 0;
  Ptr data = nullptr;
  long dataSize = 0;
  TimeRecord time{};
  if (OSErr status = report("vdgPoll", vdgPoll(grab, &done, &data, &dataSize, &similarity, &time)))
    return status;
  if (!done) return noErr;
  *gotFrame = 1;
  report("vdgDecompressionSequenceWhen", decodeFrame(grab, data, dataSize));
  if (OSErr status = report("vdgReleaseBuffer", releaseBuffer(grab, data)))
    return report("vdgPoll", status);
  return noErr;
}

// Without a digitizer there is nothing to stop and noErr is returned. Otherwise compression is
// turned off, the sequence ended, and grabbing cleared whatever the end status.
OSErr vdgStopGrabbing(VdigGrabRef grab) {
  if (!grab || !grab->digitizer) return noErr;
  report("VDSetCompressionOnOff", VDSetCompressionOnOff(grab->digitizer, false));
  OSErr status = report("vdgDecompressionSequenceEnd", endSequence(grab));
  grab->grabbing = 0;
  return status;
}

// Releases in order the description, digitizer, channel and grabber, clearing each field, then
// calls ExitMovies in every case. The result is the status of the last release performed.
OSErr vdgUninit(VdigGrabRef grab) {
  OSErr status = noErr;
  if (!grab) return kNoGrabErr;
  if (grab->imageDescription) {
    DisposeHandle(reinterpret_cast<Handle>(grab->imageDescription));
    grab->imageDescription = nullptr;
  }
  if (grab->digitizer) {
    status = report("releaseDigitizerComponent", releaseDigitizerComponent(grab->digitizer));
    grab->digitizer = nullptr;
  }
  if (grab->channel) {
    status = report("SGDisposeChannel", SGDisposeChannel(grab->grabber, grab->channel));
    grab->channel = nullptr;
  }
  if (grab->grabber) {
    status = report("CloseComponent", CloseComponent(grab->grabber));
    grab->grabber = nullptr;
  }
  ExitMovies();
  return status;
}

// Pauses the grabber around the settings dialog, which on this platform returns at once; the
// filter's refCon is 0.
void vdgShowSettingsWindow(VdigGrabRef grab) {
  if (!grab) return;
  SGPause(grab->grabber, 1);
  SGSettingsDialog(grab->grabber, grab->channel, 0, nullptr, 0, MySGModalFilterProc, 0);
  SGPause(grab->grabber, 0);
}

// Handles only update events whose message equals refCon, taken as the window: begin and end
// update clear its pending update, and true tells the dialog the event was handled.
bool MySGModalFilterProc(DialogRef, const EventRecord *event, int16_t *, long refCon) {
  if (!event || event->what != updateEvt || event->message != static_cast<uintptr_t>(refCon))
    return false;
  auto window = reinterpret_cast<WindowRef>(event->message);
  BeginUpdate(window);
  EndUpdate(window);
  return true;
}

// Makes an offscreen world, locks its pixels until disposeOffscreenGWorld, and erases it to white
// with the world briefly made current, restoring the caller's port and device afterwards. A failed
// lock is only logged; noErr is still returned.
OSErr createOffscreenGWorld(GWorldPtr *world, OSType pixelFormat, const Rect *bounds) {
  OSErr status = QTNewGWorld(world, pixelFormat, bounds, nullptr, nullptr, 0);
  if (status) {
    fprintf(stderr, "QTNewGWorld: err=%d\n", status);
    return status;
  }
  if (!LockPixels(GetGWorldPixMap(*world)))
    fprintf(stderr, "createOffscreenGWorld: Can't lock pixels!\n");
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(*world, nullptr);
  EraseRect(bounds);
  SetGWorld(savedPort, savedDevice);
  return noErr;
}

// Unlocks the pixels locked at creation before the world is disposed.
void disposeOffscreenGWorld(GWorldPtr world) {
  UnlockPixels(GetGWorldPixMap(world));
  DisposeGWorld(world);
}

// Public form of beginSequence with a null check; bounds may be null for no scaling.
OSErr vdgDecompressionSequenceBegin(VdigGrabRef grab, GWorldPtr destination, const Rect *bounds) {
  if (!grab) return kNoGrabErr;
  return beginSequence(grab, destination, bounds);
}

OSErr vdgDecompressionSequenceWhen(VdigGrabRef grab, Ptr data, long dataSize) {
  if (!grab) return kNoGrabErr;
  return decodeFrame(grab, data, dataSize);
}

OSErr vdgDecompressionSequenceEnd(VdigGrabRef grab) {
  if (!grab) return kNoGrabErr;
  return endSequence(grab);
}

OSErr vdgReleaseBuffer(VdigGrabRef grab, Ptr data) {
  if (!grab) return kNoGrabErr;
  return releaseBuffer(grab, data);
}

// The frame rate is the digitizer's 16.16 value stored unconverted: 30 fps comes back as 1966080.
// It is written only on success; the other two pointers go straight to the digitizer.
OSErr vdgGetDataRate(VdigGrabRef grab, long *millisecondsPerFrame, long *frameRate,
                     long *bytesPerSecond) {
  if (!grab || !frameRate) return kNoGrabErr;
  Fixed rate = 0;
  OSErr status = report(
      "VDGetDataRate", VDGetDataRate(grab->digitizer, millisecondsPerFrame, &rate, bytesPerSecond));
  if (!status) *frameRate = rate;
  return status;
}

// Fills the caller's handle, not the record's description.
OSErr vdgGetImageDescription(VdigGrabRef grab, ImageDescriptionHandle desc) {
  if (!grab) return kNoGrabErr;
  return report("VDGetImageDescription", VDGetImageDescription(grab->digitizer, desc));
}

OSErr vdgGetSrcWidth(VdigGrabRef grab, int *width) {
  return sourceSide(grab, width, true, "vdgGetSrcWidth");
}

OSErr vdgGetSrcHeight(VdigGrabRef grab, int *height) {
  return sourceSide(grab, height, false, "vdgGetSrcHeight");
}

// Scales by 65536 and truncates toward zero: 15.5 gives 1015808. NaN gives 0; 32768 fps and above
// clamp to INT32_MAX, and the negative side clamps to INT32_MIN.
Fixed vdgFrameRateToFixed(float framesPerSecond) {
  const double product = static_cast<double>(framesPerSecond) * 65536.0;
  if (std::isnan(product)) return 0;
  if (product >= 2147483648.0) return INT32_MAX;
  if (product <= -2147483648.0) return INT32_MIN;
  return static_cast<Fixed>(product);
}

// 0 fps passes 0, the same value vdgPreflightGrabbing sets.
OSErr vdgSetFrameRate(VdigGrabRef grab, float framesPerSecond) {
  if (!grab) return kNoGrabErr;
  return report("VDSetFrameRate",
                VDSetFrameRate(grab->digitizer, vdgFrameRateToFixed(framesPerSecond)));
}
