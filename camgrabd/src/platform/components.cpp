// Component search, open and close, and the digitizer calls, which go to
// the selected backend.
#include <deque>
#include <new>

#include "platform_internal.h"

// A Component handle points at one of these records. isGrabber marks the single sequence grabber
// record, and index counts only for digitizer records, where it is the number passed to the
// backend's describe and open entries.
struct ComponentRecord {
  bool isGrabber;
  int index;  // digitizer index in the backend
};

// The record behind a ComponentInstance. OpenComponent keeps it only when grabber or digitizer is
// non-null. The backend is stored at open time, so later digitizer calls and the close go to that
// backend even if setDigitizerBackend changes gBackend in between.
struct ComponentInstanceRecord {
  Component component;
  const DigitizerBackend *backend;  // the backend that opened the digitizer
  void *digitizer;
  SeqGrabber *grabber;
};

namespace {

// The count entry of the empty backend. Every other entry of that backend stays null from the
// value-initialisation in makeNoDigitizerBackend.
int noDigitizerCount() { return 0; }

DigitizerBackend makeNoDigitizerBackend() {
  DigitizerBackend backend{};
  backend.name = "none";
  backend.digitizerCount = noDigitizerCount;
  return backend;
}

// gBackend falls back to this table whenever no backend is set, so gBackend is never null and can
// be dereferenced without a check.
const DigitizerBackend kNoDigitizers = makeNoDigitizerBackend();

const DigitizerBackend *gBackend = &kNoDigitizers;

// The single grabber record. Each search hands it out once, after the digitizers.
ComponentRecord gGrabberComponent = {true, 0};
// One record per digitizer index; a deque keeps handed-out addresses stable.
std::deque<ComponentRecord> gDigitizerComponents;

// Grows the deque lazily up to the requested index. For example, index 2 on an empty deque pushes
// records 0, 1 and 2 and returns the address of record 2. Records are never removed, so a
// Component stays a valid address even if a later backend reports fewer digitizers.
Component digitizerComponent(int index) {
  while (static_cast<int>(gDigitizerComponents.size()) <= index)
    gDigitizerComponents.push_back({false, static_cast<int>(gDigitizerComponents.size())});
  return &gDigitizerComponents[index];
}

// A backend that leaves digitizerCount null offers no digitizers.
int digitizerCount() { return gBackend->digitizerCount ? gBackend->digitizerCount() : 0; }

ComponentDescription describe(Component component) {
  ComponentDescription d{};
  if (component->isGrabber) {
    d.componentType = kSequenceGrabberComponentType;
  } else {
    d.componentType = kVideoDigitizerComponentType;
    if (gBackend->describeDigitizer) gBackend->describeDigitizer(component->index, &d);
    // The type is set again after the backend call, so a backend can fill in the subtype and
    // manufacturer but cannot relabel a digitizer as another component type.
    d.componentType = kVideoDigitizerComponentType;
  }
  return d;
}

// A zero field in `want` acts as a wildcard. For example, {kVideoDigitizerComponentType, 0, 0}
// matches every digitizer whatever its subtype or manufacturer, and an all-zero description
// matches every component.
bool matches(const ComponentDescription &have, const ComponentDescription &want) {
  return (!want.componentType || want.componentType == have.componentType) &&
         (!want.componentSubType || want.componentSubType == have.componentSubType) &&
         (!want.componentManufacturer || want.componentManufacturer == have.componentManufacturer);
}

// Search order: the backend's digitizers, then the sequence grabber.
Component componentAfter(Component previous) {
  // A null previous starts the search. With no digitizers, the grabber is the first and only
  // component.
  if (!previous) return digitizerCount() > 0 ? digitizerComponent(0) : &gGrabberComponent;
  // The grabber is always last, so the search ends after it.
  if (previous->isGrabber) return nullptr;
  int next = previous->index + 1;
  // With a count of 2, the search runs digitizer 0, digitizer 1, the grabber, then null.
  return next < digitizerCount() ? digitizerComponent(next) : &gGrabberComponent;
}

// Resolves the instance to the backend and state recorded at open, then passes the arguments
// unchanged. A null, grabber or non-digitizer instance answers paramErr, a null backend entry
// answers kDigiUnimpErr, and otherwise the backend's own status comes back.
template <typename Op, typename... Args>
OSErr forward(VideoDigitizerComponent vd, Op DigitizerBackend::*op, Args... args) {
  const DigitizerBackend *backend;
  void *digitizer;
  if (!digitizerOf(vd, &backend, &digitizer)) return paramErr;
  if (!(backend->*op)) return kDigiUnimpErr;
  return (backend->*op)(digitizer, args...);
}

}  // namespace

// A null argument restores the empty backend. Instances that are already open keep the backend
// they were opened with.
void setDigitizerBackend(const DigitizerBackend *backend) {
  gBackend = backend ? backend : &kNoDigitizers;
}
const DigitizerBackend *currentDigitizerBackend(void) { return gBackend; }
const DigitizerBackend *noDigitizerBackend(void) { return &kNoDigitizers; }

// Answers false for null and for grabber instances, whose digitizer stays null; the outputs are
// left untouched in that case.
bool digitizerOf(ComponentInstance instance, const DigitizerBackend **backend, void **digitizer) {
  if (!instance || !instance->digitizer) return false;
  *backend = instance->backend;
  *digitizer = instance->digitizer;
  return true;
}

SeqGrabber *grabberOf(ComponentInstance instance) { return instance ? instance->grabber : nullptr; }

// Passing a component returned earlier as `previous` continues the search after it. A null
// description finds nothing.
Component FindNextComponent(Component previous, const ComponentDescription *looking) {
  if (!looking) return nullptr;
  for (Component c = componentAfter(previous); c; c = componentAfter(c))
    if (matches(describe(c), *looking)) return c;
  return nullptr;
}

// The three Handle arguments are ignored.
OSErr GetComponentInfo(Component component, ComponentDescription *description, Handle, Handle,
                       Handle) {
  if (!component || !description) return paramErr;
  *description = describe(component);
  return noErr;
}

// The instance records gBackend as it is now. A digitizer index at or beyond the current count, a
// null openDigitizer entry, or a null state from the backend all fail below and free the record.
ComponentInstance OpenComponent(Component component) {
  if (!component) return nullptr;
  auto *instance =
      new (std::nothrow) ComponentInstanceRecord{component, gBackend, nullptr, nullptr};
  if (!instance) return nullptr;
  if (component->isGrabber) {
    instance->grabber = newSeqGrabber();
  } else if (component->index < digitizerCount() && gBackend->openDigitizer) {
    instance->digitizer = gBackend->openDigitizer(component->index);
  }
  if (!instance->grabber && !instance->digitizer) {
    delete instance;
    return nullptr;
  }
  return instance;
}

// Finds the first component in search order that matches the type and subtype. The zeroed
// manufacturer and remaining fields act as wildcards.
ComponentInstance OpenDefaultComponent(OSType type, OSType subtype) {
  ComponentDescription want{type, subtype, 0, 0, 0};
  Component c = FindNextComponent(nullptr, &want);
  return c ? OpenComponent(c) : nullptr;
}

// Closes through the backend recorded at open, not the current one. A missing closeDigitizer entry
// counts as noErr, and the record is freed whatever status comes back.
OSErr CloseComponent(ComponentInstance instance) {
  if (!instance) return paramErr;
  OSErr status = noErr;
  if (instance->grabber) deleteSeqGrabber(instance->grabber);
  if (instance->digitizer)
    status = instance->backend->closeDigitizer
                 ? instance->backend->closeDigitizer(instance->digitizer)
                 : OSErr{noErr};
  delete instance;
  return status;
}

OSErr VDGetNumberOfInputs(VideoDigitizerComponent vd, int16_t *lastInput) {
  return forward(vd, &DigitizerBackend::getNumberOfInputs, lastInput);
}
OSErr VDGetDeviceNameAndFlags(VideoDigitizerComponent vd, Str255 name, uint32_t *flags) {
  return forward(vd, &DigitizerBackend::getDeviceNameAndFlags, name, flags);
}
OSErr VDGetInputName(VideoDigitizerComponent vd, long input, Str255 name) {
  return forward(vd, &DigitizerBackend::getInputName, input, name);
}
OSErr VDSetInput(VideoDigitizerComponent vd, int16_t input) {
  return forward(vd, &DigitizerBackend::setInput, input);
}
OSErr VDGetDigitizerInfo(VideoDigitizerComponent vd, DigitizerInfo *info) {
  return forward(vd, &DigitizerBackend::getDigitizerInfo, info);
}
OSErr VDGetMaxSrcRect(VideoDigitizerComponent vd, int16_t inputStd, Rect *maxSrcRect) {
  return forward(vd, &DigitizerBackend::getMaxSrcRect, inputStd, maxSrcRect);
}
OSErr VDSetDigitizerRect(VideoDigitizerComponent vd, const Rect *digitizerRect) {
  return forward(vd, &DigitizerBackend::setDigitizerRect, digitizerRect);
}
OSErr VDGetDigitizerRect(VideoDigitizerComponent vd, Rect *digitizerRect) {
  return forward(vd, &DigitizerBackend::getDigitizerRect, digitizerRect);
}
OSErr VDSetCompressionOnOff(VideoDigitizerComponent vd, bool on) {
  return forward(vd, &DigitizerBackend::setCompressionOnOff, on);
}
OSErr VDSetFrameRate(VideoDigitizerComponent vd, Fixed framesPerSecond) {
  return forward(vd, &DigitizerBackend::setFrameRate, framesPerSecond);
}
OSErr VDSetCompression(VideoDigitizerComponent vd, OSType codecType, int16_t depth,
                       const Rect *bounds, CodecQ spatialQuality, CodecQ temporalQuality,
                       int32_t keyFrameRate) {
  return forward(vd, &DigitizerBackend::setCompression, codecType, depth, bounds, spatialQuality,
                 temporalQuality, keyFrameRate);
}
OSErr VDGetImageDescription(VideoDigitizerComponent vd, ImageDescriptionHandle desc) {
  // The handle is checked before the instance, so a null handle answers nilHandleErr even when the
  // instance is also bad.
  if (!desc) return nilHandleErr;
  return forward(vd, &DigitizerBackend::getImageDescription, desc);
}
OSErr VDResetCompressSequence(VideoDigitizerComponent vd) {
  return forward(vd, &DigitizerBackend::resetCompressSequence);
}
OSErr VDCompressOneFrameAsync(VideoDigitizerComponent vd) {
  return forward(vd, &DigitizerBackend::compressOneFrameAsync);
}
OSErr VDCompressDone(VideoDigitizerComponent vd, uint8_t *done, Ptr *data, long *dataSize,
                     uint8_t *similarity, TimeRecord *time) {
  // Null output pointers are refused here, so the backend's compressDone is called only with
  // non-null pointers.
  if (!done || !data || !dataSize || !similarity || !time) return paramErr;
  return forward(vd, &DigitizerBackend::compressDone, done, data, dataSize, similarity, time);
}
OSErr VDReleaseCompressBuffer(VideoDigitizerComponent vd, Ptr data) {
  return forward(vd, &DigitizerBackend::releaseCompressBuffer, data);
}
OSErr VDGetDataRate(VideoDigitizerComponent vd, long *millisecondsPerFrame, Fixed *framesPerSecond,
                    long *bytesPerSecond) {
  // As in VDCompressDone, the backend's getDataRate is only reached with all three outputs
  // non-null.
  if (!millisecondsPerFrame || !framesPerSecond || !bytesPerSecond) return paramErr;
  return forward(vd, &DigitizerBackend::getDataRate, millisecondsPerFrame, framesPerSecond,
                 bytesPerSecond);
}
