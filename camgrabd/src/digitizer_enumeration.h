// The flat list of devices over the inputs of every video digitizer.
#ifndef CAMGRABD_DIGITIZER_ENUMERATION_H
#define CAMGRABD_DIGITIZER_ENUMERATION_H

#include "platform/capture_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero: progress lines ("SETUP:") and enumeration traces are printed.
extern int verbose;

ComponentInstance getNextDigitizerComponent(Component *iterator, ComponentInstance *instance);
OSErr releaseDigitizerComponent(ComponentInstance instance);
// Opens the digitizer that serves *deviceIndex; on success *deviceIndex is
// the input number within it and the caller closes *instance.
OSErr getDigitizerComponent(int *deviceIndex, ComponentInstance *instance);
OSErr vdgGetNumberOfInputs(int16_t *count);
OSErr vdgGetDeviceNameAndFlags(int deviceIndex, char *name, long *length, uint32_t *flags);

#ifdef __cplusplus
}
#endif

#endif
