/* Test hook of camlink; not installed, not part of the public interface.
 * Tests point camlink at a simulated camera server with it. */
#ifndef CAMLINK_TESTING_H
#define CAMLINK_TESTING_H

#include "camlink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Servers started from now on run `path` instead of the installed camgrabd;
 * null or "" goes back to the installed one. */
CAMLINK_API void clkSetServerPath(const char *path);

#ifdef __cplusplus
}
#endif

#endif
