// Shared by camlink's tests: messages logged, and what a test process has
// left behind (child processes, descriptors, camlink's private directories).
#ifndef CAMLINK_TEST_SUPPORT_H
#define CAMLINK_TEST_SUPPORT_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// A LogCallback keeping every message (from any thread).
int32_t record_message(int32_t level, const char *message);
void clear_messages();
// True when a recorded message contains `text` (or is exactly `text`).
bool logged(const std::string &text);
bool logged_exactly(const std::string &text);
size_t message_count();

// A new directory under /tmp named after `stem`; fails the test otherwise.
std::string make_temporary_directory(const std::string &stem);

// What `command` (run by the shell) prints on standard output.
std::string command_output(const std::string &command);

// Child processes of this process (zombies included), read from /proc.
std::vector<pid_t> child_processes();

// The single child; fails the calling test when there is not exactly one.
pid_t only_child();

// Waits (up to 10 s) until `pid` is a zombie or gone, without reaping it.
bool wait_until_dead(pid_t pid);

int open_descriptor_count();

// camlink's private directories of this process still present.
std::vector<std::string> leftover_private_directories();

#endif
