// What a test process has left behind: child processes, descriptors and
// camlink's private directories.
#ifndef CAMLINK_TEST_SERVER_CHILDREN_H
#define CAMLINK_TEST_SERVER_CHILDREN_H

#include <sys/types.h>

#include <string>
#include <vector>

// Child processes of this process (zombies included), read from /proc.
std::vector<pid_t> child_processes();

// The single child; fails the calling test when there is not exactly one.
pid_t only_child();

// Waits (up to 10 s) until `pid` is a zombie or gone, without reaping it.
bool wait_until_dead(pid_t pid);

// Waits (up to 10 s) until this process has no children left.
bool wait_until_no_children();

int open_descriptor_count();

// camlink's private directories of this process still present.
std::vector<std::string> leftover_private_directories();

#endif
