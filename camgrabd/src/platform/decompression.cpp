// Decompression sequences: a frame of the backend's codecs is decoded to
// 'yuvs' at its own size, then placed into the destination world through
// the sequence's scaling matrix (nearest pixel).
#include <cmath>
#include <map>
#include <vector>

#include "platform_internal.h"

namespace {

// The state of one decompression sequence, kept in gSequences under its id. The description is
// copied at begin, so later changes to the caller's handle do not reach it. The backend is the one
// current at begin, and decoding always uses it.
struct Sequence {
  ImageDescription desc;
  CGrafPtr port;
  MatrixRecord matrix;
  const DigitizerBackend *backend;
  TimeBase timeBase = nullptr;
  std::vector<uint8_t> decoded;    // one frame at the description's size
  std::vector<int> sourceColumns;  // per destination column; -1 outside the source
};

std::map<ImageSequence, Sequence> gSequences;
// Ids count up from 1, so 0 never names a sequence, and DecompressSequenceBeginS leaves 0 in
// *sequence on any failure.
ImageSequence gLastSequence = 0;

// Fixed values are 16.16, so 65536 stands for 1.0.
constexpr double kFixedOne = 65536.0;

void identityMatrix(MatrixRecord *m) {
  *m = MatrixRecord{};
  // The two scale entries are set to 1.0 in 16.16, and the offsets stay 0 from the zeroing above.
  m->matrix[0][0] = m->matrix[1][1] = 1 << 16;
  m->matrix[2][2] = 1 << 30;
}

// Source coordinate of a destination pixel centre, or -1 outside the source.
int sourceCoordinate(int destination, Fixed scale, Fixed offset, int sourceSize) {
  // Maps a destination pixel centre back through the scale and offset. For example, with a scale
  // of 2.0 (131072) and offset 0, destination 5 gives 5.5 / 2 = 2.75, which becomes source 2. A
  // non-positive scale leaves every pixel outside the source.
  if (scale <= 0) return -1;
  double s = (destination + 0.5 - offset / kFixedOne) / (scale / kFixedOne);
  if (s < 0 || s >= sourceSize) return -1;
  return static_cast<int>(std::floor(s));
}

// Rows are mapped on each frame, while columns come from the table built at begin. y is an
// absolute coordinate, so rows are addressed relative to bounds.top, and unmapped pixels keep
// their old contents.
void placeFrame(const Sequence &seq) {
  PixMap *pm = *GetGWorldPixMap(seq.port);
  const int srcHeight = seq.desc.height;
  const long srcRowBytes = CGD_yuyvRowBytes(seq.desc.width);
  const auto &m = seq.matrix.matrix;
  const int width = pm->bounds.right - pm->bounds.left;
  for (int y = pm->bounds.top; y < pm->bounds.bottom; ++y) {
    int sy = sourceCoordinate(y, m[1][1], m[2][1], srcHeight);
    if (sy < 0) continue;
    auto *row = reinterpret_cast<uint8_t *>(pm->baseAddr) + (y - pm->bounds.top) * pm->rowBytes;
    const uint8_t *srcRow = seq.decoded.data() + sy * srcRowBytes;
    for (int dx = 0; dx < width; ++dx) {
      const int sx = seq.sourceColumns[dx];
      if (sx < 0) continue;
      // 'yuvs' packs two pixels into four bytes, Y0 Cb Y1 Cr. Luma is taken by the source pixel's
      // place in its pair, and chroma by the destination column's parity, so the destination keeps
      // Cb on even and Cr on odd columns. For example, sx=3 reads luma from pair[2], and an even
      // dx takes pair[1].
      const uint8_t *pair = srcRow + (sx / 2) * 4;
      row[dx * 2] = pair[(sx % 2) * 2];
      row[dx * 2 + 1] = pair[(dx % 2) ? 3 : 1];
    }
  }
}

}  // namespace

// Builds a scale of destination size over source size, and an offset that puts the source's
// top-left corner on the destination's. For example, source (0,0,240,320) to destination
// (0,0,480,640) gives a scale of 2.0 and offset 0. A null or empty source leaves the identity.
void RectMatrix(MatrixRecord *matrix, const Rect *source, const Rect *destination) {
  if (!matrix) return;
  identityMatrix(matrix);
  if (!source || !destination) return;
  int srcWidth = source->right - source->left, srcHeight = source->bottom - source->top;
  int dstWidth = destination->right - destination->left;
  int dstHeight = destination->bottom - destination->top;
  if (srcWidth <= 0 || srcHeight <= 0) return;
  double sx = static_cast<double>(dstWidth) / srcWidth,
         sy = static_cast<double>(dstHeight) / srcHeight;
  matrix->matrix[0][0] = static_cast<Fixed>(sx * kFixedOne);
  matrix->matrix[1][1] = static_cast<Fixed>(sy * kFixedOne);
  matrix->matrix[2][0] = static_cast<Fixed>((destination->left - source->left * sx) * kFixedOne);
  matrix->matrix[2][1] = static_cast<Fixed>((destination->top - source->top * sy) * kFixedOne);
}

OSErr DecompressSequenceBeginS(ImageSequence *sequence, ImageDescriptionHandle desc, Ptr, long,
                               CGrafPtr port, GDHandle, const Rect *, const MatrixRecord *matrix,
                               int16_t, Handle, CodecFlags, CodecQ, DecompressorComponent) {
  if (!sequence) return paramErr;
  *sequence = 0;
  if (!desc || !*desc) return nilHandleErr;
  const ImageDescription &d = **desc;
  if (!port || d.width <= 0 || d.height <= 0) return paramErr;
  // Only a 'yuvs' destination world is served.
  if ((*GetGWorldPixMap(port))->pixelFormat != k422YpCbCr8PixelFormat) return kNoCodecErr;
  Sequence seq{d, port, {}, currentDigitizerBackend(), nullptr, {}, {}};
  if (matrix)
    seq.matrix = *matrix;
  else
    identityMatrix(&seq.matrix);
  seq.decoded.resize(static_cast<size_t>(CGD_yuyvRowBytes(d.width)) * d.height);
  // The columns are the same for every frame: worked out once here.
  const Rect &bounds = (*GetGWorldPixMap(port))->bounds;
  // Entry dx of the table belongs to destination column bounds.left + dx, which matches the
  // indexing in placeFrame.
  for (int x = bounds.left; x < bounds.right; ++x)
    seq.sourceColumns.push_back(
        sourceCoordinate(x, seq.matrix.matrix[0][0], seq.matrix.matrix[2][0], d.width));
  *sequence = ++gLastSequence;
  gSequences.emplace(*sequence, std::move(seq));
  return noErr;
}

OSErr DecompressSequenceFrameWhen(ImageSequence sequence, Ptr data, long dataSize, CodecFlags,
                                  CodecFlags *outFlags, void *, const TimeRecord *) {
  auto it = gSequences.find(sequence);
  if (it == gSequences.end()) return paramErr;
  Sequence &seq = it->second;
  if (outFlags) *outFlags = 0;
  // outFlags is cleared before any failure, so callers see 0 on every error after the id check.
  if (!data || dataSize <= 0) return paramErr;
  if (!seq.backend->decodeFrame) return kNoCodecErr;
  OSErr status = seq.backend->decodeFrame(&seq.desc, data, dataSize, seq.decoded.data(),
                                          CGD_yuyvRowBytes(seq.desc.width));
  // When decoding fails, the destination world is left untouched.
  if (status) return status;
  placeFrame(seq);
  return noErr;
}

OSErr CDSequenceSetTimeBase(ImageSequence sequence, TimeBase timeBase) {
  auto it = gSequences.find(sequence);
  if (it == gSequences.end()) return paramErr;
  // The grabber's backend decides whether the attach is allowed, and a refused time base is not
  // stored.
  if (OSErr status = timeBaseAttachStatus(timeBase)) return status;
  it->second.timeBase = timeBase;
  return noErr;
}

OSErr CDSequenceEnd(ImageSequence sequence) {
  // erase returns the number of removed entries, so an unknown or already ended id answers
  // paramErr.
  return gSequences.erase(sequence) ? noErr : paramErr;
}
