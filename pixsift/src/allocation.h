// Heap access of the filters. Every allocation goes through these four calls
// so that a test build can link its own versions and make them fail.
#ifndef PIXSIFT_ALLOCATION_H
#define PIXSIFT_ALLOCATION_H

#include <cstddef>

namespace pixsift {

void *allocate(std::size_t bytes);                          // malloc
void *allocateZeroed(std::size_t count, std::size_t size);  // calloc
void *reallocate(void *block, std::size_t bytes);           // realloc
void release(void *block);                                  // free

}  // namespace pixsift

#endif
