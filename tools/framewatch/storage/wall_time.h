// Times as a script or an operator writes them on a command line: ms since
// 1970, or ISO 8601 in local time ("2024-03-05T14:30", with seconds and
// fractions optional, a space for the 'T', and "Z" or "+01:00" when the
// offset is given).
#ifndef FRAMEWATCH_STORAGE_WALL_TIME_H
#define FRAMEWATCH_STORAGE_WALL_TIME_H

#include <cstdint>
#include <string>

namespace framewatch {

// Reads `text` into *ms (ms since 1970). Returns false with *error saying
// what is wrong; *ms is untouched then.
bool parse_wall_time(const std::string &text, int64_t *ms, std::string *error);

// The system clock now, in ms since 1970.
int64_t wall_clock_ms();

}  // namespace framewatch

#endif
