/*
 * Keeps every camlink log message in a mutex-guarded list that tests clear, search and count. It
 * also inspects the test process through /proc: its children, its open descriptors and camlink's
 * leftover private directories under /dev/shm and /tmp. Child lookup scans each numeric /proc
 * entry and parses its stat file, keeping those whose parent is this process. wait_until_dead
 * polls the same stat data every 10 ms without reaping the process. Temporary directories come
 * from mkdtemp, and command output comes from popen.
 */
#include "test_support.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// The mutex guards every access to g_messages, because record_message may be called from camlink's
// own threads.
std::mutex g_messages_mutex;
std::vector<std::string> g_messages;

// State letter and parent of a process, from /proc/<pid>/stat.
bool read_stat(pid_t pid, char *state, pid_t *parent) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or ')'. The state letter and
  // parent pid follow the last ')'.
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return false;
  std::istringstream rest(text.substr(close_paren + 1));
  return static_cast<bool>(rest >> *state >> *parent);
}

std::vector<std::string> directory_entries(const char *path) {
  std::vector<std::string> entries;
  // A directory that cannot be opened yields an empty list.
  if (DIR *dir = opendir(path)) {
    while (dirent *entry = readdir(dir)) entries.emplace_back(entry->d_name);
    closedir(dir);
  }
  return entries;
}

template <typename Condition>
bool wait_for(Condition condition) {
  // 1000 tries of 10 ms give the 10 s limit, and one last check follows the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace

int32_t record_message(int32_t, const char *message) {
  std::lock_guard<std::mutex> lock(g_messages_mutex);
  g_messages.push_back(message);
  return 0;
}

void clear_messages() {
  std::lock_guard<std::mutex> lock(g_messages_mutex);
  g_messages.clear();
}

bool logged(const std::string &text) {
  std::lock_guard<std::mutex> lock(g_messages_mutex);
  for (const std::string &message : g_messages)
    if (message.find(text) != std::string::npos) return true;
  return false;
}

bool logged_exactly(const std::string &text) {
  std::lock_guard<std::mutex> lock(g_messages_mutex);
  for (const std::string &message : g_messages)
    if (message == text) return true;
  return false;
}

size_t message_count() {
  std::lock_guard<std::mutex> lock(g_messages_mutex);
  return g_messages.size();
}

std::string make_temporary_directory(const std::string &stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in `pattern` in place, so on success the returned string is the
  // new directory's path.
  EXPECT_NE(mkdtemp(&pattern[0]), nullptr) << pattern;
  return pattern;
}

std::string command_output(const std::string &command) {
  std::string output;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  return output;
}

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  for (const std::string &name : directory_entries("/proc")) {
    // Non-numeric entries such as "self" give 0 from atoi and are skipped by the pid > 0 test.
    const pid_t pid = static_cast<pid_t>(atoi(name.c_str()));
    char state;
    pid_t parent;
    if (pid > 0 && read_stat(pid, &state, &parent) && parent == getpid()) children.push_back(pid);
  }
  return children;
}

pid_t only_child() {
  const std::vector<pid_t> children = child_processes();
  EXPECT_EQ(children.size(), 1u);
  return children.empty() ? -1 : children[0];
}

bool wait_until_dead(pid_t pid) {
  return wait_for([pid] {
    char state;
    pid_t parent;
    // A process whose stat can no longer be read counts as gone, and state 'Z' counts as dead.
    return !read_stat(pid, &state, &parent) || state == 'Z';
  });
}

// The count includes "." and ".." and the descriptor opendir holds while reading. Compare counts
// with each other rather than with fixed numbers.
int open_descriptor_count() { return static_cast<int>(directory_entries("/proc/self/fd").size()); }

std::vector<std::string> leftover_private_directories() {
  // Only directories named "camlink-<this pid>-..." count, so other processes' directories are
  // ignored.
  const std::string prefix = "camlink-" + std::to_string(getpid()) + "-";
  std::vector<std::string> found;
  for (const char *root : {"/dev/shm", "/tmp"})
    for (const std::string &name : directory_entries(root))
      if (name.compare(0, prefix.size(), prefix) == 0)
        found.push_back(std::string(root) + "/" + name);
  return found;
}
