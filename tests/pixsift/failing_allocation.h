// Test allocator for the filters: counts heap requests and can make one of
// them, or every one from some point on, fail.
#ifndef TESTS_PIXSIFT_FAILING_ALLOCATION_H
#define TESTS_PIXSIFT_FAILING_ALLOCATION_H

#include <cstddef>

namespace failing_allocation {

// Fails request number `index` (0-based, counted from now); with `andAfter`
// every later request fails as well.
void failAt(int index, bool andAfter = false);
// Lets every request succeed again and restarts the count.
void reset();
// Requests made since the last reset or failAt.
int requests();
// Size in bytes of the last reallocation request.
std::size_t lastReallocationBytes();

}  // namespace failing_allocation

#endif
