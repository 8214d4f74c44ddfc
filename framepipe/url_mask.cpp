// Source URLs as they may appear in messages: user information and host
// hidden behind 'x' characters, lengths kept.
#include <stdlib.h>
#include <string.h>

#include "internal.h"

extern "C" {

char *mask_url_credentials(const char *url) {
  if (url == nullptr) return nullptr;
  char *masked = strdup(url);
  if (masked == nullptr) return nullptr;
  char *scheme_end = strstr(masked, "://");
  if (scheme_end == nullptr) return masked;  // plain paths are shown as they are

  char *authority = scheme_end + 3;
  char *authority_end = strchr(authority, '/');
  if (authority_end == nullptr) authority_end = authority + strlen(authority);

  char *host = authority;
  // An '@' anywhere after the authority's start ends the user information
  // (a second '@' then falls in the host part, which is masked as well).
  char *at = strchr(authority, '@');
  if (at != nullptr) {
    memset(authority, 'x', static_cast<size_t>(at - authority));
    host = at + 1;
  }
  for (char *c = host; c < authority_end; ++c) {
    if (*c != ':' && *c != '.') *c = 'x';
  }
  return masked;
}
}
