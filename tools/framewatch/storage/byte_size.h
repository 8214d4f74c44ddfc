// Sizes as an operator writes them: "500M", "2G", "1.5T", 1000000, and for
// free space also "5%" of the volume.
#ifndef FRAMEWATCH_STORAGE_BYTE_SIZE_H
#define FRAMEWATCH_STORAGE_BYTE_SIZE_H

#include <cstdint>
#include <string>

namespace framewatch {

// A size limit: a number of bytes, or a share of the volume.
struct ByteLimit {
  int64_t bytes = -1;   // -1: not a byte count
  double percent = -1;  // 0..100 of the volume's size; -1: not a share
  bool set() const { return bytes >= 0 || percent >= 0; }
};

// Reads `text`: a number of bytes with an optional unit K, M, G or T (powers
// of 1024, case ignored, an optional "B" or "iB" after it; fractions allowed
// before a unit), or with allow_percent a share "N%" (0 < N <= 100).
// Returns false with *error saying what is wrong; *limit is unchanged then.
bool parse_byte_limit(const std::string &text, bool allow_percent, ByteLimit *limit,
                      std::string *error);

// The limit in bytes on a volume of volume_bytes (-1 when unknown, which
// makes a share unknown as well: -1).
int64_t resolve_byte_limit(const ByteLimit &limit, int64_t volume_bytes);

// A size for people: "512 B", "3.2 MB", "1.5 GB" (powers of 1024).
std::string format_bytes(int64_t bytes);

}  // namespace framewatch

#endif
