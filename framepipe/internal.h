// Functions shared between framepipe's source files; not exported.
#ifndef FRAMEPIPE_INTERNAL_H
#define FRAMEPIPE_INTERNAL_H

#include "framepipe.h"

#define FRAMEPIPE_LOCAL __attribute__((visibility("hidden")))

extern "C" {

// "device:<n>:<name>" to a camera index, or -1 (logged).
FRAMEPIPE_LOCAL int32_t find_local_camera(const char *source, LogCallback log);

// A copy of `url` with user information and host masked by 'x'; free() it.
FRAMEPIPE_LOCAL char *mask_url_credentials(const char *url);

// The "mjpeg" demuxer when the source's first bytes announce image/jpeg.
FRAMEPIPE_LOCAL const AVInputFormat *probe_mjpeg_format(const char *source, InputData *input);
}

#endif
