// Shared between the platform layer's own sources; not used above the layer.
#ifndef CAMGRABD_PLATFORM_INTERNAL_H
#define CAMGRABD_PLATFORM_INTERNAL_H

#include "digitizer_backend.h"

// Row length of a 'yuvs' picture: whole pixel pairs of 4 bytes.
inline long yuvsRowBytes(int width) { return ((static_cast<long>(width) + 1) / 2) * 4; }

struct SeqGrabber;
SeqGrabber *newSeqGrabber();
void deleteSeqGrabber(SeqGrabber *grabber);

// The grabber behind an instance, or null when it is not a grabber.
SeqGrabber *grabberOf(ComponentInstance instance);

// The backend and backend state of a digitizer instance; false when the
// instance is not an open digitizer.
bool digitizerOf(ComponentInstance instance, const DigitizerBackend **backend, void **digitizer);

// Status of attaching a grabber's time base to a decompression sequence.
OSErr timeBaseAttachStatus(TimeBase timeBase);

#endif
