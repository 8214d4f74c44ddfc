// The simulated digitizer backend.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "../platform/platform_internal.h"
#include "sim_digitizer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each open instance has this many frame buffers; once all of them are held and not yet released,
// compressDone keeps answering "not done".
constexpr int kCaptureBuffers = 3;
// setCompression rejects bounds wider or taller than this, so a 4097 x 10 rectangle gets paramErr.
constexpr int kMaxFrameSide = 4096;

// Pairs a digitizer's fixed script with its running counters; gDigitizers owns each one through a
// unique_ptr, so the pointer an instance keeps stays put while the vector grows.
struct SimDigitizer {
  SimDigitizerScript script;
  SimDigitizerState state;
};

// One delivered frame: held from capture until releaseCompressBuffer is given bytes.data();
// freeBuffer only picks unheld buffers, so the pointer handed out is not refilled while held.
struct CaptureBuffer {
  std::vector<char> bytes;
  bool held = false;
};

// One open connection, and the void pointer callers pass back; queued marks an outstanding
// compressOneFrameAsync, pollsSinceQueue counts compressDone calls since then, lastFrame stays
// zero until the first queue.
struct SimInstance {
  SimDigitizer *digitizer = nullptr;
  bool queued = false;
  int pollsSinceQueue = 0;
  Clock::time_point lastFrame{};
  CaptureBuffer buffers[kCaptureBuffers];
};

// Indexed by digitizer index, as returned by simAddDigitizer.
std::vector<std::unique_ptr<SimDigitizer>> gDigitizers;
// Every open instance, so grabberCallStatus can look at the scripts of all open digitizers.
std::vector<SimInstance *> gOpen;

// The handle is cast without any check; it must be a pointer returned by open.
SimInstance *instanceOf(void *digitizer) { return static_cast<SimInstance *>(digitizer); }
SimDigitizerScript &scriptOf(void *digitizer) { return instanceOf(digitizer)->digitizer->script; }
SimDigitizerState &stateOf(void *digitizer) { return instanceOf(digitizer)->digitizer->state; }

// Names are cut at 255 bytes: a 300-character name gets length byte 255.
void toPascal(const std::string &text, Str255 out) {
  size_t n = std::min<size_t>(text.size(), 255);
  out[0] = static_cast<unsigned char>(n);
  // A Pascal string is counted by its first byte, not terminated.
  std::memcpy(out + 1, text.data(), n);  // NOLINT(bugprone-not-null-terminated-result)
}

// True for zero or negative width or height, e.g. top 10 and bottom 10.
bool isEmpty(const Rect &r) { return r.bottom <= r.top || r.right <= r.left; }

int count() { return static_cast<int>(gDigitizers.size()); }

// The index is not checked; it must be below count().
void describe(int index, ComponentDescription *d) {
  d->componentSubType = gDigitizers[index]->script.subtype;
  d->componentManufacturer = gDigitizers[index]->script.manufacturer;
}

// With failOpen, null comes back and no counter moves; otherwise both openInstances and opens go
// up.
void *open(int index) {
  SimDigitizer *digitizer = gDigitizers[index].get();
  if (digitizer->script.failOpen) return nullptr;
  auto *instance = new SimInstance;
  instance->digitizer = digitizer;
  ++digitizer->state.openInstances;
  ++digitizer->state.opens;
  gOpen.push_back(instance);
  return instance;
}

// Undoes open: buffers this instance still holds come off buffersHeld, compressing is cleared on
// the digitizer's shared state, and the scripted closeStatus is returned even though the instance
// is freed regardless.
OSErr close(void *vd) {
  SimInstance *instance = instanceOf(vd);
  SimDigitizerState &state = instance->digitizer->state;
  --state.openInstances;
  for (const auto &buffer : instance->buffers) state.buffersHeld -= buffer.held;
  state.compressing = false;
  OSErr status = instance->digitizer->script.closeStatus;
  gOpen.erase(std::remove(gOpen.begin(), gOpen.end(), instance), gOpen.end());
  delete instance;
  return status;
}

// Reports the highest input index, not the count: the default single input gives 0.
OSErr getNumberOfInputs(void *vd, int16_t *lastInput) {
  if (OSErr status = scriptOf(vd).inputCountStatus) return status;
  *lastInput = static_cast<int16_t>(scriptOf(vd).inputNames.size() - 1);
  return noErr;
}

// Either output may be null to skip it.
OSErr getDeviceNameAndFlags(void *vd, Str255 name, uint32_t *flags) {
  if (OSErr status = scriptOf(vd).nameAndFlagsStatus) return status;
  if (name) toPascal(scriptOf(vd).name, name);
  if (flags) *flags = scriptOf(vd).deviceFlags;
  return noErr;
}

OSErr getInputName(void *vd, long input, Str255 name) {
  const SimDigitizerScript &script = scriptOf(vd);
  if (script.inputNameStatus) return script.inputNameStatus;
  // The scripted status is answered before the index and the null name are checked.
  if (!name || input < 0 || input >= static_cast<long>(script.inputNames.size())) return paramErr;
  toPascal(script.inputNames[input], name);
  return noErr;
}

OSErr setInput(void *vd, int16_t input) {
  // Only indices of scripted inputs are stored.
  if (input < 0 || input >= static_cast<int>(scriptOf(vd).inputNames.size())) return paramErr;
  stateOf(vd).input = input;
  return noErr;
}

OSErr getDigitizerInfo(void *vd, DigitizerInfo *info) {
  if (!info) return paramErr;
  info->outputCapabilityFlags = scriptOf(vd).infoOutputFlags;
  return scriptOf(vd).infoStatus;
}

// The input argument is ignored; every input reports the same rectangle.
OSErr getMaxSrcRect(void *vd, int16_t, Rect *rect) {
  if (OSErr status = scriptOf(vd).maxSrcRectStatus) return status;
  *rect = scriptOf(vd).maxSrcRect;
  return noErr;
}

OSErr setDigitizerRect(void *vd, const Rect *rect) {
  if (!rect || isEmpty(*rect)) return paramErr;
  stateOf(vd).digitizerRect = *rect;
  return noErr;
}

OSErr getDigitizerRect(void *vd, Rect *rect) {
  if (!rect) return paramErr;
  *rect = stateOf(vd).digitizerRect;
  return noErr;
}

OSErr setCompressionOnOff(void *vd, bool on) {
  stateOf(vd).compressing = on;
  // Turning compression off also drops a queued capture, so later polls report nothing.
  if (!on) instanceOf(vd)->queued = false;
  return noErr;
}

OSErr setFrameRate(void *vd, Fixed rate) {
  stateOf(vd).frameRate = rate;
  return noErr;
}

// Only the bounds are checked and kept; codec type, depth, qualities and the last argument are
// ignored.
OSErr setCompression(void *vd, OSType, int16_t, const Rect *bounds, CodecQ, CodecQ, int32_t) {
  if (!bounds || isEmpty(*bounds) || bounds->right - bounds->left > kMaxFrameSide ||
      bounds->bottom - bounds->top > kMaxFrameSide)
    return paramErr;
  stateOf(vd).compressionBounds = *bounds;
  return noErr;
}

OSErr getImageDescription(void *vd, ImageDescriptionHandle desc) {
  // The handle is sized before being written through, so a smaller handle is grown first.
  if (OSErr status = SetHandleSize(reinterpret_cast<Handle>(desc), sizeof(ImageDescription)))
    return status;
  const Rect &b = stateOf(vd).compressionBounds;
  ImageDescription &d = **desc;
  d = ImageDescription{};
  d.idSize = sizeof(ImageDescription);
  // The size comes from the bounds set by setCompression; the depth is always 24.
  d.cType = scriptOf(vd).yuv2 ? FOUR_CC('y', 'u', 'v', '2') : kSimCodecType;
  d.width = static_cast<int16_t>(b.right - b.left);
  d.height = static_cast<int16_t>(b.bottom - b.top);
  d.depth = 24;
  return noErr;
}

OSErr resetCompressSequence(void *vd) { return scriptOf(vd).resetStatus; }

// Needs compression on and nonempty bounds; queuing again while queued keeps the earlier poll
// count, and lastFrame is set only on the very first queue, so timing runs from the previous
// delivery.
OSErr compressOneFrameAsync(void *vd) {
  SimInstance *instance = instanceOf(vd);
  if (!stateOf(vd).compressing || isEmpty(stateOf(vd).compressionBounds)) return paramErr;
  if (!instance->queued) {
    instance->queued = true;
    instance->pollsSinceQueue = 0;
    if (instance->lastFrame == Clock::time_point{}) instance->lastFrame = Clock::now();
  }
  return noErr;
}

// Negative completeAfterPolls never completes; k > 0 completes on the k-th poll after queuing; 0
// waits 1/framesPerSecond since lastFrame, e.g. 33.3 ms at 30, with the rate floored at 0.001 so
// the wait is at most 1000 s.
bool captureComplete(SimInstance *instance) {
  const SimDigitizerScript &script = instance->digitizer->script;
  if (script.completeAfterPolls < 0) return false;
  if (script.completeAfterPolls > 0) return instance->pollsSinceQueue >= script.completeAfterPolls;
  auto interval = std::chrono::duration<double>(1.0 / std::max(0.001, script.framesPerSecond));
  return Clock::now() - instance->lastFrame >= interval;
}

CaptureBuffer *freeBuffer(SimInstance *instance) {
  for (auto &buffer : instance->buffers)
    if (!buffer.held) return &buffer;
  return nullptr;
}

// Draws the next picture and stores it as the digitizer delivers it.
void capture(SimInstance *instance, CaptureBuffer *buffer) {
  SimDigitizer *digitizer = instance->digitizer;
  const Rect &b = digitizer->state.compressionBounds;
  const int width = b.right - b.left, height = b.bottom - b.top;
  const long rowBytes = CGD_yuyvRowBytes(width);
  std::vector<uint8_t> picture(static_cast<size_t>(rowBytes) * height);
  // framesCaptured is raised before drawing, so the first frame shows counter 1.
  simDrawTestPattern(static_cast<uint32_t>(++digitizer->state.framesCaptured), width, height,
                     picture.data(), rowBytes);
  if (digitizer->script.yuv2) {
    // Odd bytes are the chroma bytes of each Y Cb Y Cr pair; flipping their top bit turns unsigned
    // chroma into signed.
    for (size_t i = 1; i < picture.size(); i += 2) picture[i] ^= 0x80;
    buffer->bytes.assign(picture.begin(), picture.end());
  } else {
    buffer->bytes = simCompressFrame(picture.data(), width, height);
  }
  // Halves the frame's length.
  if (digitizer->script.corruptFrames) buffer->bytes.resize(buffer->bytes.size() / 2);
  buffer->held = true;
  ++digitizer->state.buffersHeld;
}

OSErr compressDone(void *vd, uint8_t *done, Ptr *data, long *dataSize, uint8_t *similarity,
                   TimeRecord *time) {
  SimInstance *instance = instanceOf(vd);
  *done = 0;
  // The poll is counted and done cleared before the scripted status, so failing polls still count.
  ++stateOf(vd).polls;
  if (OSErr status = scriptOf(vd).compressDoneStatus) return status;
  if (!instance->queued) return noErr;
  ++instance->pollsSinceQueue;
  CaptureBuffer *buffer = freeBuffer(instance);
  // Without a free buffer the capture waits, as a real digitizer does.
  if (!buffer || !captureComplete(instance)) return noErr;
  capture(instance, buffer);
  instance->queued = false;
  // Delivery restarts the timed interval and clears the queue, so the next frame needs a new
  // compressOneFrameAsync.
  instance->lastFrame = Clock::now();
  *done = 1;
  *data = buffer->bytes.data();
  *dataSize = static_cast<long>(buffer->bytes.size());
  *similarity = 0;
  *time = TimeRecord{stateOf(vd).framesCaptured, static_cast<int32_t>(scriptOf(vd).framesPerSecond),
                     nullptr};
  return noErr;
}

// Finds the held buffer by its data pointer; an unknown or already released pointer gets paramErr.
OSErr releaseCompressBuffer(void *vd, Ptr data) {
  if (OSErr status = scriptOf(vd).releaseStatus) return status;
  for (auto &buffer : instanceOf(vd)->buffers) {
    if (buffer.held && buffer.bytes.data() == data) {
      buffer.held = false;
      --stateOf(vd).buffersHeld;
      return noErr;
    }
  }
  return paramErr;
}

OSErr getDataRate(void *vd, long *millisecondsPerFrame, Fixed *framesPerSecond,
                  long *bytesPerSecond) {
  // The rate is floored at 0.001 frames/s; 30 gives 33 ms per frame and 30 x 65536 = 1966080 as
  // 16.16 fixed point, with the rate capped at 30000 so the product fits in 32 bits.
  double fps = std::max(0.001, scriptOf(vd).framesPerSecond);
  *millisecondsPerFrame = static_cast<long>(1000.0 / fps);
  *framesPerSecond = static_cast<Fixed>(std::min(fps, 30000.0) * 65536.0);
  *bytesPerSecond = 0;
  return noErr;
}

OSErr grabberCallStatus(void *vd, GrabberCall call) {
  // The first open instance with a nonzero channelStatus decides, whichever digitizer vd names.
  if (call == kGrabberNewChannel) {
    // A channel cannot be had while a busy digitizer is open.
    for (SimInstance *instance : gOpen)
      if (instance->digitizer->script.channelStatus)
        return instance->digitizer->script.channelStatus;
    return noErr;
  }
  // Other calls with no instance succeed.
  if (!vd) return noErr;
  return call == kGrabberGetTimeBase ? scriptOf(vd).timeBaseStatus
                                     : scriptOf(vd).sequenceTimeBaseStatus;
}

DigitizerBackend makeSimBackend() {
  DigitizerBackend b{};
  b.name = "simulated";
  b.digitizerCount = count;
  b.describeDigitizer = describe;
  b.openDigitizer = open;
  b.closeDigitizer = close;
  b.getNumberOfInputs = getNumberOfInputs;
  b.getDeviceNameAndFlags = getDeviceNameAndFlags;
  b.getInputName = getInputName;
  b.setInput = setInput;
  b.getDigitizerInfo = getDigitizerInfo;
  b.getMaxSrcRect = getMaxSrcRect;
  b.setDigitizerRect = setDigitizerRect;
  b.getDigitizerRect = getDigitizerRect;
  b.setCompressionOnOff = setCompressionOnOff;
  b.setFrameRate = setFrameRate;
  b.setCompression = setCompression;
  b.getImageDescription = getImageDescription;
  b.resetCompressSequence = resetCompressSequence;
  b.compressOneFrameAsync = compressOneFrameAsync;
  b.compressDone = compressDone;
  b.releaseCompressBuffer = releaseCompressBuffer;
  b.getDataRate = getDataRate;
  b.grabberCallStatus = grabberCallStatus;
  b.decodeFrame = simDecodeFrame;
  return b;
}

// Built once during static initialization; simDigitizerBackend hands out its address.
const DigitizerBackend kSimBackend = makeSimBackend();

}  // namespace

void simClearDigitizers() { gDigitizers.clear(); }

int simAddDigitizer(const SimDigitizerScript &script) {
  // Indices grow by one with each addition until the list is cleared.
  gDigitizers.push_back(std::make_unique<SimDigitizer>(SimDigitizer{script, {}}));
  return count() - 1;
}

SimDigitizerState simDigitizerState(int index) {
  // An out-of-range index gives a default state instead of failing.
  return index >= 0 && index < count() ? gDigitizers[index]->state : SimDigitizerState{};
}

const DigitizerBackend *simDigitizerBackend() { return &kSimBackend; }

void simInstallDefaultScenario() {
  // Clearing first means repeated calls leave exactly two digitizers, differing only in name and
  // manufacturer.
  simClearDigitizers();
  SimDigitizerScript first;
  first.name = "Simulated Camera One";
  first.manufacturer = FOUR_CC('s', 'i', 'm', '1');
  SimDigitizerScript second;
  second.name = "Simulated Camera Two";
  second.manufacturer = FOUR_CC('s', 'i', 'm', '2');
  simAddDigitizer(first);
  simAddDigitizer(second);
  setDigitizerBackend(simDigitizerBackend());
}
