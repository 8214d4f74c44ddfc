/*
 * Forwards each heap call of the filters unchanged to the C library's malloc, calloc, realloc and
 * free.
 */
#include "allocation.h"

#include <cstdlib>

namespace pixsift {

void *allocate(std::size_t bytes) { return std::malloc(bytes); }

void *allocateZeroed(std::size_t count, std::size_t size) { return std::calloc(count, size); }

void *reallocate(void *block, std::size_t bytes) { return std::realloc(block, bytes); }

void release(void *block) { std::free(block); }

}  // namespace pixsift
