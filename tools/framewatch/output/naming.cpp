/*
 * Derives short names from sources and file paths, shows sources through mask_url_credentials, and
 * reads start times from segment file names. sanitize is the common last step, reducing any text
 * to letters, digits, '.', '-' and '_'.
 */
#include "output/naming.h"

#include <cctype>
#include <cstdlib>

#include <framepipe.h>

namespace framewatch {
namespace {

std::string sanitize(const std::string &text) {
  std::string out;
  for (char c : text) {
    bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    char next = keep ? c : '_';
    // Runs collapse: "/x y/" gives "_x_y_", then trimming gives "x_y".
    if (next == '_' && !out.empty() && out.back() == '_') continue;
    out += next;
  }
  while (!out.empty() && (out.front() == '_' || out.front() == '.')) out.erase(out.begin());
  while (!out.empty() && out.back() == '_') out.pop_back();
  // A name left empty becomes "stream".
  return out.empty() ? "stream" : out;
}

bool all_digits(const std::string &s) {
  // Eighteen digits at most keeps std::stoll within int64_t.
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stream_name(const std::string &source) {
  if (source.rfind("device:", 0) == 0) {
    // The name follows the second ':'; without one it becomes "stream".
    size_t colon = source.find(':', 7);
    return sanitize(colon == std::string::npos ? "" : source.substr(colon + 1));
  }
  size_t scheme = source.find("://");
  if (scheme != std::string::npos) {
    std::string rest = source.substr(scheme + 3);
    // The user information runs to the last '@', even past a '/' an
    // unescaped password may hold: all of it is dropped.
    size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    size_t path_start = rest.find('/');
    std::string authority = rest.substr(0, path_start);
    std::string path = path_start == std::string::npos ? "" : rest.substr(path_start);
    size_t query = path.find_first_of("?#");
    if (query != std::string::npos) path = path.substr(0, query);
    return sanitize(authority + path);
  }
  std::string name = base_name(source);
  size_t dot = name.find_last_of('.');
  // dot > 0 keeps a name such as ".hidden" whole.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return sanitize(name);
}

std::string shown_source(const std::string &source) {
  char *masked = mask_url_credentials(source.c_str());
  // The masked text is heap memory released with std::free; null shows a fixed placeholder.
  if (masked == nullptr) return "(source not shown)";
  std::string text = masked;
  std::free(masked);
  return text;
}

std::string shown_cut_text(const std::string &text) {
  // An '@' after the cut makes whatever a URL there holds its user information.
  const std::string shown = shown_source(text + "@");
  // When the result is exactly one character longer, the added '@' is removed; otherwise the
  // masked text is returned as is.
  return shown.size() == text.size() + 1 ? shown.substr(0, text.size()) : shown;
}

int64_t segment_start_ms(const std::string &path) {
  std::string name = base_name(path);
  const std::string ending = ".mp4";
  if (name.size() <= ending.size() ||
      name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
    return -1;
  name.resize(name.size() - ending.size());
  size_t dash = name.find_last_of('-');
  if (dash == std::string::npos || dash == 0) return -1;
  std::string usec = name.substr(dash + 1);
  size_t start = name.find_last_not_of("0123456789", dash - 1);
  std::string sec = name.substr(start == std::string::npos ? 0 : start + 1,
                                dash - (start == std::string::npos ? 0 : start + 1));
  if (!all_digits(sec) || !all_digits(usec)) return -1;
  // "seg12-345678.mp4" gives sec "12" and usec "345678": 12*1000 + 345678/1000 = 12345.
  return std::stoll(sec) * 1000 + std::stoll(usec) / 1000;
}

}  // namespace framewatch
