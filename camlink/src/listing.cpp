// Listing the local cameras: a short-lived server answers with the device
// list text and exits.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <set>
#include <vector>

#include "camlink_internal.h"

namespace camlink {

namespace {

// The count line and up to 20 names of at most 254 characters leave the
// answer well below this; a longer one is refused as malformed.
constexpr size_t kMaxListText = 65536;

// Every name ever listed, never released: a pointer handed out by
// clkGetDeviceName stays valid whatever other threads list later.
std::set<std::string> &interned_names() {
  static auto *names = new std::set<std::string>();
  return *names;
}

std::mutex g_listing_mutex;  // one listing server at a time
std::mutex g_names_mutex;    // the current listing below
std::vector<const char *> g_current_names;

// Splits "<count>\n<name>\n...<name>\n" into names. A count larger than the
// names that follow is cut to them.
bool parse_list_text(const char *text, std::vector<std::string> *names) {
  char *end = nullptr;
  const long count = strtol(text, &end, 10);
  if (end == text || *end != '\n' || count < 0) return false;
  const char *line = end + 1;
  while (static_cast<long>(names->size()) < count) {
    const char *newline = strchr(line, '\n');
    if (newline == nullptr) break;
    names->emplace_back(line, newline);
    line = newline + 1;
  }
  return true;
}

bool query_server(std::vector<std::string> *names, std::string *error) {
  ServerProcess server;
  if (!start_server(nullptr, &server, error)) return false;
  std::vector<char> text(kMaxListText);
  size_t length = 0;
  const bool answered =
      send_request(server.request_fd, CGD_LIST_DEVICES_ONLY) &&
      read_until_nul(server.reply_fd, text.data(), text.size(), &length, kReplyTimeoutMs);
  stop_server(&server, kExitGraceMs);  // it exits by itself after the list
  if (!answered) {
    *error = "no device list from the camera server";
    return false;
  }
  if (!parse_list_text(text.data(), names)) {
    *error = "malformed device list from the camera server";
    return false;
  }
  return true;
}

void publish_names(const std::vector<std::string> &names) {
  std::lock_guard<std::mutex> lock(g_names_mutex);
  g_current_names.clear();
  for (const std::string &name : names)
    g_current_names.push_back(interned_names().insert(name).first->c_str());
}

}  // namespace

}  // namespace camlink

using namespace camlink;

extern "C" {

int32_t clkListDevices(void) {
  std::lock_guard<std::mutex> listing(g_listing_mutex);
  std::vector<std::string> names;
  std::string error;
  if (!query_server(&names, &error))
    log_message(nullptr, LOG_LEVEL_ERR, "Couldn't list cameras: %s", error.c_str());
  publish_names(names);
  return static_cast<int32_t>(names.size());
}

const char *clkGetDeviceName(int32_t index) {
  std::lock_guard<std::mutex> lock(g_names_mutex);
  if (index < 0 || static_cast<size_t>(index) >= g_current_names.size()) return nullptr;
  return g_current_names[static_cast<size_t>(index)];
}
}
