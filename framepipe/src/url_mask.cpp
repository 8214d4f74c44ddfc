// Source URLs as they may appear in messages: user information, host and
// query values hidden behind 'x' characters, lengths kept.
//
// What counts as a credential, decided on the safe side: besides the user
// information of a URL ("scheme://user:password@host"), a query string can
// carry one ("?user=admin&password=..."), so every query value is hidden (the
// keys stay, to tell what was asked for). A source without "://" is a local
// path and is shown as it is, except text that looks like user information
// with the scheme left out ("admin:password@host/path": a ':' before the
// first '@' with no '/' before it), which is hidden up to that '@'. Local
// camera sources ("device:N:Name") carry no credential and are shown whole.
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace {

void mask_range(char *begin, const char *end) {
  for (char *c = begin; c < end; ++c) *c = 'x';
}

// Every value of the query that starts at the first '?' at or after `from`,
// up to a '#'.
void mask_query_values(char *from) {
  char *query = strchr(from, '?');
  if (query == nullptr) return;
  bool in_value = false;
  for (char *c = query + 1; *c != '\0' && *c != '#'; ++c) {
    if (*c == '&') {
      in_value = false;
    } else if (in_value) {
      *c = 'x';
    } else if (*c == '=') {
      in_value = true;
    }
  }
}

// A path without a scheme: only user information written without one is hidden.
void mask_schemeless(char *text) {
  if (strncmp(text, "device:", 7) == 0) return;
  char *at = strchr(text, '@');
  if (at == nullptr) return;
  const char *colon = static_cast<const char *>(memchr(text, ':', static_cast<size_t>(at - text)));
  const char *slash = static_cast<const char *>(memchr(text, '/', static_cast<size_t>(at - text)));
  if (colon != nullptr && slash == nullptr) mask_range(text, at);
}

}  // namespace

extern "C" {

char *mask_url_credentials(const char *url) {
  if (url == nullptr) return nullptr;
  char *masked = strdup(url);
  if (masked == nullptr) return nullptr;
  char *scheme_end = strstr(masked, "://");
  if (scheme_end == nullptr) {
    mask_schemeless(masked);
    return masked;
  }

  char *authority = scheme_end + 3;
  char *authority_end = strchr(authority, '/');
  if (authority_end == nullptr) authority_end = authority + strlen(authority);

  char *host = authority;
  // An '@' anywhere after the authority's start ends the user information
  // (a second '@' then falls in the host part, which is masked as well).
  char *at = strchr(authority, '@');
  if (at != nullptr) {
    mask_range(authority, at);
    host = at + 1;
  }
  for (char *c = host; c < authority_end; ++c) {
    if (*c != ':' && *c != '.') *c = 'x';
  }
  mask_query_values(host > authority_end ? host : authority_end);
  return masked;
}
}

std::string masked_source(const char *source) {
  if (source == nullptr) return "(null)";
  char *masked = mask_url_credentials(source);
  if (masked == nullptr) return "(source not shown)";
  std::string text = masked;
  free(masked);
  return text;
}
