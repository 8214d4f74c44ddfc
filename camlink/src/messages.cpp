// camlink's own messages, through the host's callback or on standard error.
#include <stdarg.h>
#include <stdio.h>

#include "camlink_internal.h"

namespace camlink {

void log_message(LogCallback log, int32_t level, const char *format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (log != nullptr) {
    log(level, message);
    return;
  }
  flockfile(stderr);
  fputs(message, stderr);
  fputc('\n', stderr);
  funlockfile(stderr);
}

}  // namespace camlink
