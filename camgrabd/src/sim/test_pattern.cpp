// The simulated camera's picture and its frame codec.
#include <algorithm>
#include <cstring>
#include <string>

#include "../platform/platform_internal.h"
#include "sim_digitizer.h"

namespace {

struct YCbCr {
  uint8_t y, cb, cr;
};

// White, yellow, cyan, green, magenta, red, blue, black.
constexpr YCbCr kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                            {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
// Stripe and digit colours; 128 chroma is neutral grey.
constexpr YCbCr kBright = {235, 128, 128};
constexpr YCbCr kDark = {16, 128, 128};

// 3 x 5 digits, one row of 3 bits per entry, top row first.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

constexpr int kStripeBits = 16;
constexpr uint32_t kCodecMagic = kSimCodecType;
// Magic, width and height, each 32 bits little-endian.
constexpr size_t kHeaderBytes = 12;
constexpr size_t kRunBytes = 6;  // uint16 count, then one 4-byte pixel pair

// A pair is Y0 Cb Y1 Cr; an even x also writes the chroma, an odd x writes only its luma, e.g. x 5
// writes byte 10 of the row.
void putPixel(uint8_t *yuvs, long rowBytes, int x, int y, YCbCr c) {
  uint8_t *pair = yuvs + y * rowBytes + (x / 2) * 4;
  pair[(x % 2) * 2] = c.y;
  if (x % 2 == 0) {
    pair[1] = c.cb;
    pair[3] = c.cr;
  }
}

// The digit must be '0' to '9'; column 0 reads bit 2, so '1' with top row 2 lights only the middle
// column.
bool digitBit(char digit, int column, int row) {
  return (kDigits[digit - '0'][row] >> (2 - column)) & 1;
}

void drawCounterDigits(uint32_t counter, int width, int height, uint8_t *yuvs, long rowBytes) {
  const std::string text = std::to_string(counter);
  // Digits are 3 x 5 cells scaled by height / 48: at height 480 the scale is 10, the first digit
  // starts at row 70 and digits repeat every 40 pixels.
  const int scale = std::max(1, height / 48);
  const int top = std::max(1, height / 8) + scale;
  for (size_t i = 0; i < text.size(); ++i) {
    int left = scale + static_cast<int>(i) * 4 * scale;
    for (int y = 0; y < 5 * scale && top + y < height; ++y)
      for (int x = 0; x < 3 * scale && left + x < width; ++x)
        if (digitBit(text[i], x / scale, y / scale))
          putPixel(yuvs, rowBytes, left + x, top + y, kDark);
  }
}

void put16(std::vector<char> &out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::vector<char> &out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

uint32_t get32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The header must match the description; each 6-byte run must have a nonzero count within the
// remaining pairs, and the runs must fill exactly every pair; pairs go row by row using the
// caller's rowBytes.
OSErr decodeRunLength(const ImageDescription *desc, const uint8_t *in, long size, uint8_t *yuvs,
                      long rowBytes) {
  if (size < static_cast<long>(kHeaderBytes) || get32(in) != kCodecMagic ||
      static_cast<int32_t>(get32(in + 4)) != desc->width ||
      static_cast<int32_t>(get32(in + 8)) != desc->height)
    return kCodecErr;
  const long pairsPerRow = CGD_yuyvRowBytes(desc->width) / 4;
  const long total = pairsPerRow * desc->height;
  long written = 0;
  for (long at = kHeaderBytes; at < size; at += kRunBytes) {
    if (size - at < static_cast<long>(kRunBytes)) return kCodecErr;
    long count = in[at] | (in[at + 1] << 8);
    if (count == 0 || written + count > total) return kCodecErr;
    for (; count > 0; --count, ++written)
      std::memcpy(yuvs + (written / pairsPerRow) * rowBytes + (written % pairsPerRow) * 4,
                  in + at + 2, 4);
  }
  return written == total ? noErr : kCodecErr;
}

// 'yuvu': 'yuvs' with signed chroma.
OSErr decodeSignedChroma(const ImageDescription *desc, const uint8_t *in, long size, uint8_t *yuvs,
                         long rowBytes) {
  const long inRowBytes = CGD_yuyvRowBytes(desc->width);
  if (size < inRowBytes * desc->height) return kCodecErr;
  for (int y = 0; y < desc->height; ++y)
    for (long i = 0; i < inRowBytes; ++i)
      yuvs[y * rowBytes + i] = in[y * inRowBytes + i] ^ ((i % 2) ? 0x80 : 0);
  return noErr;
}

}  // namespace

void simDrawTestPattern(uint32_t counter, int width, int height, uint8_t *yuvs, long rowBytes) {
  if (width <= 0 || height <= 0) return;
  const int barWidth = std::max(1, width / 8);
  // Bars move 2 pixels per frame, wrapping at the width: counter 5 at width 640 shifts by 10.
  const int shift = static_cast<int>((counter * 2u) % static_cast<uint32_t>(width));
  const int stripeHeight = std::max(1, height / 8);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      YCbCr c;
      if (y < stripeHeight) {
        // x picks one of 16 cells, most significant on the left: at width 640 each cell is 40
        // pixels and x 0 shows bit 15.
        int bit = kStripeBits - 1 - x * kStripeBits / width;
        c = ((counter >> bit) & 1) ? kBright : kDark;
      } else {
        // With a width not divisible by 8 the bar index can reach 8 and wraps to white.
        c = kBars[((x + shift) % width / barWidth) % 8];
      }
      putPixel(yuvs, rowBytes, x, y, c);
    }
  }
  drawCounterDigits(counter, width, height, yuvs, rowBytes);
}

// Reads rows as tightly packed pairs; runs are capped at 0xffff to fit 16 bits, so 153600
// identical pairs become runs of 65535, 65535 and 22530.
std::vector<char> simCompressFrame(const uint8_t *yuvs, int width, int height) {
  std::vector<char> out;
  put32(out, kCodecMagic);
  put32(out, static_cast<uint32_t>(width));
  put32(out, static_cast<uint32_t>(height));
  const long pairsPerRow = CGD_yuyvRowBytes(width) / 4;
  const long total = pairsPerRow * height;
  for (long at = 0; at < total;) {
    const uint8_t *pair = yuvs + at * 4;
    long run = 1;
    while (at + run < total && run < 0xffff && std::memcmp(pair, yuvs + (at + run) * 4, 4) == 0)
      ++run;
    put16(out, static_cast<uint32_t>(run));
    out.insert(out.end(), pair, pair + 4);
    at += run;
  }
  return out;
}

OSErr simDecodeFrame(const ImageDescription *desc, const void *data, long dataSize, uint8_t *yuvs,
                     long rowBytes) {
  // Null pointers or a non-positive size give paramErr; any type other than the two handled gives
  // kNoCodecErr.
  if (!desc || !data || !yuvs || desc->width <= 0 || desc->height <= 0) return paramErr;
  const auto *in = static_cast<const uint8_t *>(data);
  if (desc->cType == kSimCodecType) return decodeRunLength(desc, in, dataSize, yuvs, rowBytes);
  if (desc->cType == FOUR_CC('y', 'u', 'v', 'u'))
    return decodeSignedChroma(desc, in, dataSize, yuvs, rowBytes);
  return kNoCodecErr;
}
