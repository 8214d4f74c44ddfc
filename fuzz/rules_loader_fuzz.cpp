// The analysis' rules loader on any text: it must answer (never crash, throw
// or hang), a failure must be one line "<source>: <place>: <fault>" of
// printable ASCII, and accepted rules must convert to pixels.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  tracksift::Rules rules;
  std::string error;
  if (!tracksift::parse_rules(text, "fuzz.json", &rules, &error)) {
    if (error.rfind("fuzz.json: ", 0) != 0) __builtin_trap();
    for (unsigned char c : error)
      if (c < 0x20 || c > 0x7e) __builtin_trap();
    return 0;
  }
  tracksift::PixelRules pixels;
  // Accepted lines have length at the largest processing size.
  if (!tracksift::to_pixels(rules, tracksift::kLargestProcessingWidth,
                            tracksift::kLargestProcessingHeight, &pixels, &error))
    __builtin_trap();
  (void)tracksift::to_pixels(rules, 16, 16, &pixels, &error);
  tracksift::Rules again;
  if (!tracksift::parse_rules(tracksift::rules_to_json(rules), "again", &again, &error))
    __builtin_trap();
  return 0;
}
