// Device indexes over the inputs of all digitizers that open, in search
// order. Nothing is cached: each query walks the digitizers from the start.
#include "digitizer_enumeration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Shared switch that vdgSetVerbose writes; zero hides the traces and SETUP lines here and in the
// grab engine, while error lines still print.
int verbose = 0;

namespace {

// Only the type is set, and zero fields match anything, so every video digitizer of any subtype or
// maker matches.
const ComponentDescription kAnyDigitizer = {kVideoDigitizerComponentType, 0, 0, 0, 0};

// Writes the code most significant byte first, then a NUL, so out needs five bytes; a code built
// with FOUR_CC comes back as its four characters in order.
void printFourCC(OSType code, char *out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
  out[4] = '\0';
}

// Trace only: the info call's status is ignored, and the description starts zeroed so a failed
// call prints zero bytes rather than stale data.
void traceComponent(Component component) {
  ComponentDescription d{};
  GetComponentInfo(component, &d, nullptr, nullptr, nullptr);
  char subtype[5], maker[5];
  printFourCC(d.componentSubType, subtype);
  printFourCC(d.componentManufacturer, maker);
  fprintf(stderr, "OpenComponent: vdig, %c%c%c%c, %c%c%c%c\n", subtype[0], subtype[1], subtype[2],
          subtype[3], maker[0], maker[1], maker[2], maker[3]);
}

// Used where a digitizer is dropped mid-walk; releaseDigitizerComponent already logs the close
// error, so a failure gives two lines.
void releaseReporting(ComponentInstance instance) {
  if (OSErr status = releaseDigitizerComponent(instance))
    fprintf(stderr, "releaseDigitizerComponent err=%d\n", status);
}

}  // namespace

// Resumes the search after *iterator and returns the first matching digitizer that opens, also
// stored in *instance; ones that fail to open are skipped. At the end both are null, and a null
// *iterator makes the next call start over from the first digitizer.
ComponentInstance getNextDigitizerComponent(Component *iterator, ComponentInstance *instance) {
  *instance = nullptr;
  while ((*iterator = FindNextComponent(*iterator, &kAnyDigitizer))) {
    if (verbose) traceComponent(*iterator);
    if ((*instance = OpenComponent(*iterator))) return *instance;
    if (verbose) fprintf(stderr, "...failed to open!\n");
  }
  return nullptr;
}

// Null is a no-op success. The instance is gone after this whatever the status, since
// CloseComponent frees it on failure too, so callers only clear their copy.
OSErr releaseDigitizerComponent(ComponentInstance instance) {
  if (!instance) return noErr;
  OSErr status = CloseComponent(instance);
  if (status == kDeviceNotConnectedErr)
    fprintf(stderr, "Error %d: Device not connected\n", status);
  else if (status)
    fprintf(stderr, "CloseComponent err=%d\n", status);
  return status;
}

// Walks digitizers in search order, subtracting each one's input count until the index falls
// inside one. Example: A has 2 inputs, B has 3, request 3: A covers 0-1, so the index becomes 1; B
// covers 0-2, so B stays open and *deviceIndex is 1.
OSErr getDigitizerComponent(int *deviceIndex, ComponentInstance *instance) {
  const int requested = *deviceIndex;
  Component iterator = nullptr;
  *instance = nullptr;
  if (verbose) fprintf(stderr, "Getting digitizer component %d\n", requested);
  // A negative index names no device.
  if (requested < 0) {
    fprintf(stderr, "Device ID %d too large\n", requested);
    return kNoGrabErr;
  }
  while (getNextDigitizerComponent(&iterator, instance)) {
    int16_t lastInput = 0;
    if (OSErr status = VDGetNumberOfInputs(*instance, &lastInput)) {
      fprintf(stderr, "VDGetNumberOfInputs err=%d\n", status);
      // Not kept open: this digitizer takes no indexes.
      releaseReporting(*instance);
      *instance = nullptr;
      continue;
    }
    // The call reports the last input number, not a count: 0 means one input.
    const int inputs = lastInput + 1;
    if (verbose) fprintf(stderr, "...found %d video digitizer input(s)\n", inputs);
    // The index fits in this digitizer, so it is not closed.
    if (inputs - 1 >= *deviceIndex) {
      if (verbose) fprintf(stderr, "...got digitizer component %d\n", requested);
      return noErr;
    }
    releaseReporting(*instance);
    *instance = nullptr;
    *deviceIndex -= inputs;
  }
  fprintf(stderr, "Device ID %d too large\n", requested);
  return kNoGrabErr;
}

// Sums inputs over every digitizer that opens, closing each one; a digitizer that fails to report
// adds nothing, and the result is always noErr even when none is found.
OSErr vdgGetNumberOfInputs(int16_t *count) {
  Component iterator = nullptr;
  ComponentInstance instance = nullptr;
  *count = 0;
  while (getNextDigitizerComponent(&iterator, &instance)) {
    int16_t lastInput = 0;
    if (OSErr status = VDGetNumberOfInputs(instance, &lastInput))
      fprintf(stderr, "VDGetNumberOfInputs err=%d\n", status);
    else
      *count = static_cast<int16_t>(*count + lastInput + 1);
    releaseReporting(instance);
  }
  return noErr;
}

// Resolves the flat index to a digitizer and input, then reads the device name, or the input's
// name when the device flags ask for it or the device name call fails. *length is the buffer size
// on entry and, on success, the bytes written including the NUL. Example: name "Cam", *length 2:
// one character is copied, then the NUL, and *length is 2; with name null *length becomes 4. A
// null length only logs; the digitizer is closed either way.
OSErr vdgGetDeviceNameAndFlags(int deviceIndex, char *name, long *length, uint32_t *flags) {
  int input = deviceIndex;
  ComponentInstance instance = nullptr;
  if (OSErr status = getDigitizerComponent(&input, &instance)) {
    fprintf(stderr, "getDigitizerComponent err=%d\n", status);
    return status;
  }
  if (!length) {
    fprintf(stderr, "vdgGetDeviceName: NULL pointer error\n");
  } else {
    Str255 deviceName = {0};
    uint32_t deviceFlags = 0;
    if (VDGetDeviceNameAndFlags(instance, deviceName, &deviceFlags))
      deviceFlags = kDigiNameFromInput;
    OSErr inputStatus = noErr;
    if (deviceFlags & kDigiNameFromInput) {
      inputStatus = VDGetInputName(instance, input, deviceName);
      if (inputStatus) fprintf(stderr, "VDGetInputName err=%i\n", inputStatus);
    }
    if (!inputStatus) {
      // The name is length-prefixed: byte 0 is the count and the characters follow.
      const long nameLength = deviceName[0];
      // A buffer without room for the NUL gets nothing, as no buffer does.
      if (name && *length >= 1) {
        const long n = std::min(nameLength, *length - 1);
        std::memcpy(name, deviceName + 1, n);
        name[n] = '\0';
        *length = n + 1;
      } else {
        *length = nameLength + 1;
      }
      if (flags) *flags = deviceFlags;
    }
  }
  if (OSErr status = releaseDigitizerComponent(instance)) {
    fprintf(stderr, "releaseDigitizerComponent err=%d\n", status);
    return status;
  }
  return noErr;
}
