// Source URLs as they may appear in messages: user information, host and
// parameter values hidden behind 'x' characters, lengths kept.
//
// What counts as a credential, decided on the safe side, for text a person
// typed (characters that should have been %-escaped often are not):
// - The user information of a URL runs from its "://" to the LAST '@' of the
//   URL, even past a '/', '?', '#', ':', '@' or space: a password may hold
//   any of them. A path or query with an '@' in it ("rtsp://cam/stream@2")
//   cannot be told from such a password, so it is hidden up to that '@' too.
// - The host follows the user information up to '/', '?', '#', a space, a
//   quote or a separator.
// - A parameter value ("user=admin&password=...") may be a credential, in
//   the query or in the path (some recorders take "/user=..&password=.."),
//   so every value after an '=' is hidden up to the next '&'; a query
//   parameter without '=' is hidden whole (it may be the tail of a value
//   with an unescaped '&'). The keys stay, to tell what was asked for.
// - Text may hold several URLs (a message naming an input and an output, a
//   quote of a configuration file): each "://" starts one, and a URL ends
//   where the next begins ("scheme://" after a space, a quote, '=', ',' or a
//   bracket) or where the text ends. A space alone does not end one, as a
//   password may hold a space; the parameters stop at it, as a query cannot.
// A text without "://" is a local path and is shown as it is, except text
// that looks like user information with the scheme left out
// ("admin:password@host/path": a ':' with no '/' before it, then an '@'),
// hidden up to its last '@'. Local camera sources ("device:N:Name") carry no
// credential and are shown whole.
#include <string.h>

#include <string>

#include "internal.h"

namespace {

constexpr char kSchemeSeparator[] = "://";
constexpr size_t kSchemeSeparatorLength = 3;

bool is_space(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Characters after which a "scheme://" starts a new URL rather than
// continuing the one before (whose password could hold "x://").
bool ends_previous_url(char c) { return is_space(c) || strchr("\"'=,;()[]{}<>|`", c) != nullptr; }

// The end of a host: its path, query or fragment, or the text around the URL
// (a space, a quote, a separator).
bool ends_host(char c) { return is_space(c) || strchr("/?#\"',;<>|`", c) != nullptr; }

void mask_range(std::string *text, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) (*text)[i] = 'x';
}

// Where the URL whose authority starts at `from` ends: at the scheme of the
// next URL, or at the end of the text.
size_t url_end(const std::string &text, size_t from) {
  for (size_t separator = text.find(kSchemeSeparator, from); separator != std::string::npos;
       separator = text.find(kSchemeSeparator, separator + 1)) {
    size_t scheme = separator;
    while (scheme > from && is_scheme_char(text[scheme - 1])) --scheme;
    if (scheme == separator) continue;  // "://" without a scheme
    if (ends_previous_url(text[scheme - 1])) return scheme;
  }
  return text.size();
}

// Parameter values in [from, end): after each '=' up to the next '&'; in the
// query (after the first '?') a parameter without '=' is hidden whole. Stops
// at a space, where the URL's path gives way to the text around it.
void mask_parameters(std::string *text, size_t from, size_t end) {
  std::string &t = *text;
  bool in_query = false;
  bool in_value = false;
  for (size_t i = from; i < end && !is_space(t[i]); ++i) {
    const char c = t[i];
    if (c == '&' || (c == '?' && !in_query && !in_value)) {
      in_query = in_query || c == '?';
      in_value = false;
      size_t next = i + 1;
      while (next < end && !is_space(t[next]) && t[next] != '&' && t[next] != '=') ++next;
      if (in_query && (next == end || t[next] != '=')) mask_range(text, i + 1, next);
    } else if (in_value) {
      t[i] = 'x';
    } else if (c == '=') {
      in_value = true;
    }
  }
}

// The URL whose authority is [authority, end).
void mask_url(std::string *text, size_t authority, size_t end) {
  std::string &t = *text;
  size_t host = authority;
  const size_t at = t.rfind('@', end - 1);
  if (end > authority && at != std::string::npos && at >= authority) {
    mask_range(text, authority, at);
    host = at + 1;
  }
  size_t host_end = host;
  while (host_end < end && !ends_host(t[host_end])) {
    if (t[host_end] != ':' && t[host_end] != '.') t[host_end] = 'x';
    ++host_end;
  }
  mask_parameters(text, host_end, end);
}

// A text without a scheme: only user information written without one is hidden.
void mask_schemeless(std::string *text) {
  if (text->rfind("device:", 0) == 0) return;
  const size_t colon = text->find(':');
  if (colon == std::string::npos || text->find('/') < colon) return;
  const size_t at = text->rfind('@');
  if (at != std::string::npos && at > colon) mask_range(text, 0, at);
}

std::string masked_text(const char *source) {
  std::string text = source;
  size_t separator = text.find(kSchemeSeparator);
  if (separator == std::string::npos) {
    mask_schemeless(&text);
    return text;
  }
  while (separator != std::string::npos) {
    const size_t authority = separator + kSchemeSeparatorLength;
    const size_t end = url_end(text, authority);
    mask_url(&text, authority, end);
    separator = text.find(kSchemeSeparator, end);
  }
  return text;
}

}  // namespace

extern "C" {

char *mask_url_credentials(const char *url) {
  if (url == nullptr) return nullptr;
  try {
    return strdup(masked_text(url).c_str());
  } catch (...) {
    return nullptr;  // no room for the copy
  }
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
