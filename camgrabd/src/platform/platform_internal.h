// Shared between the platform layer's own sources; not used above the layer.
#ifndef CAMGRABD_PLATFORM_INTERNAL_H
#define CAMGRABD_PLATFORM_INTERNAL_H

#include "camgrabd_protocol.h"
#include "digitizer_backend.h"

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
