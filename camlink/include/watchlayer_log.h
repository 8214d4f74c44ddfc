/* The host's logging function and the message levels, shared by the
 * libraries that report through the host (framepipe, camlink). */
#ifndef WATCHLAYER_LOG_H
#define WATCHLAYER_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's logging function: (level, message) -> result. May be null
 * where a library takes one (messages then go to standard error, one per
 * line). It may be called from several threads at once. */
typedef int32_t (*LogCallback)(int32_t level, const char *message);

/* Message levels: information, warning, error. */
enum { LOG_LEVEL_INFO = 20, LOG_LEVEL_WARN = 30, LOG_LEVEL_ERR = 40 };

#ifdef __cplusplus
}
#endif

#endif
