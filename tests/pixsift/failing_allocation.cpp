/*
 * Defines the library's allocation functions over malloc, calloc, realloc and free with one shared
 * request counter: each allocate, allocateZeroed or reallocate call takes the next index and
 * returns null, allocating nothing, when failAt chose that index or, with andAfter, a later one.
 * release is not counted.
 */
#include "failing_allocation.h"

#include "allocation.h"

#include <cstdlib>

namespace {

int requestCount = 0;
int failIndex = -1;
bool failAfter = false;
std::size_t reallocationBytes = 0;

bool nextRequestFails() {
  const int index = requestCount++;
  return failIndex >= 0 && (index == failIndex || (failAfter && index > failIndex));
}

}  // namespace

namespace failing_allocation {

void failAt(int index, bool andAfter) {
  requestCount = 0;
  failIndex = index;
  failAfter = andAfter;
}

void reset() { failAt(-1, false); }

int requests() { return requestCount; }

std::size_t lastReallocationBytes() { return reallocationBytes; }

}  // namespace failing_allocation

namespace pixsift {

void *allocate(std::size_t bytes) { return nextRequestFails() ? nullptr : std::malloc(bytes); }

void *allocateZeroed(std::size_t count, std::size_t size) {
  return nextRequestFails() ? nullptr : std::calloc(count, size);
}

void *reallocate(void *block, std::size_t bytes) {
  // Set before the failure check, so a failed reallocation still reports the size it asked for.
  reallocationBytes = bytes;
  return nextRequestFails() ? nullptr : std::realloc(block, bytes);
}

void release(void *block) { std::free(block); }

}  // namespace pixsift
