#include "detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "detector_rows.h"

namespace tracksift {
namespace {

constexpr float kNoiseKeep = 0.8f;  // share of the noise estimate a new frame leaves

constexpr int32_t kTextureRadius = 2;      // the texture test looks at 5 x 5 pixels
constexpr double kTextureMinPixels = 6;    // and needs this many shadow-coloured ones
constexpr float kBackgroundWeight = 0.9f;  // the model's modes up to this weight are background

// The neighbours whose background may explain a pixel, nearest first: the
// eight around it and the eight two pixels away straight and diagonally.
struct Offset {
  int32_t dx, dy;
};
constexpr Offset kNeighbours[] = {{0, -1},  {-1, 0}, {1, 0},  {0, 1},  {-1, -1}, {1, -1},
                                  {-1, 1},  {1, 1},  {0, -2}, {-2, 0}, {2, 0},   {0, 2},
                                  {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
constexpr int32_t kNeighbourReach = 2;

bool near(const Box &a, const Box &b, int32_t gap) {
  return a.left <= b.right + gap && b.left <= a.right + gap && a.top <= b.bottom + gap &&
         b.top <= a.bottom + gap;
}

int32_t overlap_width(const Box &a, const Box &b) {
  return std::min(a.right, b.right) - std::max(a.left, b.left);
}

Box box_of(const LabeledObjInfoStruct &o) { return {o.xBegin, o.yBegin, o.xEnd, o.yEnd}; }

// Whether `part` is a fragment of the object `whole` (the larger of the two,
// by its box before any merge): a piece above or below it that shares most
// of its columns (a head cut off at the collar, legs cut off at the belt), or
// a small piece close at its side (an arm). Two objects of similar size side
// by side are two objects: people in a group stay apart.
bool is_fragment_of(const LabeledObjInfoStruct &part, const LabeledObjInfoStruct &whole,
                    const Box &whole_box, int32_t gap) {
  const Box p = box_of(part);
  if (!near(p, whole_box, gap)) return false;
  if (2 * overlap_width(p, whole_box) >= std::min(p.width(), whole_box.width())) return true;
  if (4 * part.area > whole.area) return false;
  const int32_t union_width = std::max(p.right, whole_box.right) - std::min(p.left, whole_box.left);
  return 2 * union_width <= 3 * whole_box.width();
}

// The digit whose count holds `rank`, the counts of the digits before it
// taken off `rank`: whole blocks of 16 counts first (their sums need no
// order), then one count at a time. The counts must hold more than `rank`.
uint32_t digit_at(const uint32_t *counts, size_t *rank) {
  constexpr uint32_t kBlock = 16;
  uint32_t digit = 0;
  for (;;) {
    uint32_t block = 0;
    for (uint32_t k = 0; k < kBlock; ++k) block += counts[digit + k];
    if (*rank < block) break;
    *rank -= block;
    digit += kBlock;
  }
  while (*rank >= counts[digit]) *rank -= counts[digit++];
  return digit;
}

}  // namespace

float upper_median(const std::vector<float> &values, std::vector<uint32_t> *scratch) {
  // Radix selection on the bit patterns, 11 + 11 + 10 bits: each pass counts
  // the values that share the digits found so far, then takes the digit
  // whose count holds the wanted rank; only the values of that digit are
  // kept for the next pass. The values cluster (ratios near 1): the first
  // pass keeps two counts in turn, so that one count's increments do not
  // wait on one another, and the values are kept without a branch.
  constexpr int32_t kShifts[] = {21, 10, 0};
  constexpr uint32_t kDigits[] = {2047, 2047, 1023};
  constexpr size_t kCounts = 2048;
  const size_t size = values.size();
  size_t rank = size / 2;
  auto bits_of = [&values](size_t i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    return bits;
  };
  uint32_t prefix = 0;
  {
    uint32_t counts[2][kCounts] = {};
    size_t i = 0;
    for (; i + 2 <= size; i += 2) {
      ++counts[0][bits_of(i) >> kShifts[0]];
      ++counts[1][bits_of(i + 1) >> kShifts[0]];
    }
    if (i < size) ++counts[0][bits_of(i) >> kShifts[0]];
    for (size_t d = 0; d < kCounts; ++d) counts[0][d] += counts[1][d];
    prefix = digit_at(counts[0], &rank) << kShifts[0];
  }
  std::vector<uint32_t> own;
  std::vector<uint32_t> &kept = scratch ? *scratch : own;
  kept.resize(size);
  size_t count = 0;
  for (size_t j = 0; j < size; ++j) {
    const uint32_t bits = bits_of(j);
    kept[count] = bits;
    count += (bits >> kShifts[0]) == (prefix >> kShifts[0]);
  }
  for (int pass = 1; pass < 3; ++pass) {
    uint32_t counts[kCounts] = {};
    for (size_t j = 0; j < count; ++j) ++counts[(kept[j] >> kShifts[pass]) & kDigits[pass]];
    const uint32_t digit = digit_at(counts, &rank);
    prefix |= digit << kShifts[pass];
    if (pass == 2) break;
    // Keep the values of this digit.
    size_t n = 0;
    for (size_t j = 0; j < count; ++j) {
      const uint32_t bits = kept[j];
      kept[n] = bits;
      n += ((bits >> kShifts[pass]) & kDigits[pass]) == digit;
    }
    count = n;
  }
  float median;
  std::memcpy(&median, &prefix, sizeof median);
  return median;
}

Detector::Detector(int32_t width, int32_t height, DetectorSettings settings)
    : width_(width), height_(height), settings_(settings) {
  const size_t pixels = static_cast<size_t>(width) * height;
  if (width <= 0 || height <= 0) return;
  model_ = cvCreatePixelBackgroundGMM(width, height);
  y_.resize(pixels);
  cb_.resize(pixels);
  cr_.resize(pixels);
  background_y_.resize(pixels);
  blur_.resize(pixels);
  candidate_.resize(pixels);
  rate_.resize(pixels);
  foreground_.resize(pixels);
  shadow_.resize(pixels);
  crop_.resize(pixels);
  difference_.resize(pixels);
  local_.resize(static_cast<size_t>(width));
  local_changed_.resize(pixels);
  labels_.resize(static_cast<size_t>(width + 2) * (height + 2));
}

Detector::~Detector() { cvReleasePixelBackgroundGMM(&model_); }

void Detector::set_ignored(std::vector<uint8_t> ignored) {
  if (ignored.size() == y_.size()) ignored_ = std::move(ignored);
}

void Detector::fill_rate_mask(const std::vector<Box> &protect) {
  std::fill(rate_.begin(), rate_.end(), 0);
  if (frames_ <= settings_.bootstrap_frames) return;
  for (const Box &b : protect) {
    int32_t m = settings_.slow_margin;
    int32_t l = std::max(0, b.left - m), r = std::min(width_, b.right + m);
    int32_t t = std::max(0, b.top - m), btm = std::min(height_, b.bottom + m);
    for (int32_t y = t; y < btm; ++y)
      std::fill(rate_.begin() + static_cast<size_t>(y) * width_ + l,
                rate_.begin() + static_cast<size_t>(y) * width_ + std::max(l, r), 1);
  }
}

// The model weighs brightness at a quarter of colour, which keeps it calm
// when the light changes but leaves it blind to a person dressed in the
// ground's colour, a little darker or lighter. Pixels the model calls
// background are foreground here when their brightness is far from every
// background mode's, once the frame's overall change of light (the median
// ratio to the heaviest modes) is taken out.
float Detector::light_gain() {
  ratios_.clear();
  detector_rows().light_ratios(background_y_.data(), y_.data(), width_, height_, &ratios_);
  if (ratios_.empty()) return 1.0f;
  // The ratios are >= 0, as the samples and the means are.
  const float gain = upper_median(ratios_, &median_scratch_);
  // The sensor's noise: over the same samples, the median distance of the
  // brightness from the model's, the light's change taken out, is 0.67
  // standard deviations of normal noise (objects are too few to move it).
  ratios_.clear();
  for (int32_t y = 1; y < height_; y += 4)
    for (int32_t x = 1; x < width_; x += 4) {
      const size_t i = static_cast<size_t>(y) * width_ + x;
      const float mean = background_y_[i];
      if (mean > 10.0f) ratios_.push_back(std::fabs(255.0f * y_[i] - gain * mean));
    }
  const float sigma = ratios_.empty() ? 0.0f : 1.4826f * upper_median(ratios_, &median_scratch_);
  noise_ = frames_ <= 2 ? sigma : kNoiseKeep * noise_ + (1 - kNoiseKeep) * sigma;
  return gain;
}

// People whose brightness is close to the ground's, in a noisy picture,
// differ from the background by less than a pixel's noise allows, but by the
// same amount over many pixels: the mean of 3 x 3 differences has a third of
// the noise. Pixels where that mean, and the pixel's own difference with the
// same sign, stand out from the mean's own noise (measured like the pixel
// noise) are marked; the heaviest mode does not explain them.
void Detector::mark_local_changes(float gain) {
  const size_t pixels = y_.size();
  const uint8_t *const counts = model_->modeCounts;
  detector_rows().differences(background_y_.data(), counts, y_.data(), pixels, gain,
                              difference_.data());
  // The noise of the means, from a sample of them every 8 pixels of every
  // 8th row (they are smooth).
  ratios_.clear();
  for (int32_t y = 3; y + 1 < height_; y += 8)
    for (int32_t x = 3; x + 1 < width_; x += 8) {
      const size_t i = static_cast<size_t>(y) * width_ + x;
      if (!counts[i]) continue;
      float sum = 0;
      for (const size_t row : {i - width_, i, i + width_})
        sum += difference_[row - 1] + difference_[row] + difference_[row + 1];
      ratios_.push_back(std::fabs(sum * (1.0f / 9)));
    }
  const float sigma = ratios_.empty() ? 0.0f : 1.4826f * upper_median(ratios_, &median_scratch_);
  local_noise_ = frames_ <= 2 ? sigma : kNoiseKeep * local_noise_ + (1 - kNoiseKeep) * sigma;
  const float limit = std::max(settings_.local_change, settings_.noise_margin * local_noise_);
  local_limit_ = limit;
  // Row by row: columns of three, then rows of three (the picture's edge
  // repeats), marked at once; the darker ones are looked at again.
  const DetectorRows &rows = detector_rows();
  for (int32_t y = 0; y < height_; ++y) {
    const size_t row = static_cast<size_t>(y) * width_;
    const float *up = &difference_[static_cast<size_t>(std::max(0, y - 1)) * width_];
    const float *mid = &difference_[row];
    const float *down = &difference_[static_cast<size_t>(std::min(height_ - 1, y + 1)) * width_];
    uint8_t *changed = &local_changed_[row];
    static_assert(kUnchanged == 0, "local_marks marks the other pixels 0");
    rows.local_marks(up, mid, down, width_, limit, kChanged, kDarker, local_.data(), changed);
    for (const void *found = std::memchr(changed, kDarker, width_); found;) {
      const int32_t x = static_cast<int32_t>(static_cast<const uint8_t *>(found) - changed);
      found = std::memchr(changed + x + 1, kDarker, width_ - x - 1);
      const LocalShadow shadow = local_shadow(x, y, gain);
      changed[x] = shadow == kNoShadow
                       ? kChanged
                       : (shadow == kShadowColour ? kChangedToShadowColour : kUnchanged);
    }
  }
}

// Whether the 3 x 3 pixels around (x, y), taken together, have the colour
// of a shadow on the background (see is_dark_shadow_colour), whose noise is
// too high to tell one by one; and whether the texture test can then still
// tell a shadow from an object, or the noise hides the background's texture.
Detector::LocalShadow Detector::local_shadow(int32_t x, int32_t y, float gain) const {
  const int32_t x0 = std::max(0, x - 1), x1 = std::min(width_ - 1, x + 1);
  const int32_t y0 = std::max(0, y - 1), y1 = std::min(height_ - 1, y + 1);
  float luma = 0, cb = 0, cr = 0, mean = 0, mean_cb = 0, mean_cr = 0, squares = 0;
  for (int32_t yy = y0; yy <= y1; ++yy)
    for (int32_t xx = x0; xx <= x1; ++xx) {
      const size_t i = static_cast<size_t>(yy) * width_ + xx;
      const BackgroundMode &mode = model_->modes[4 * i];
      luma += 255.0f * y_[i];
      cb += 255.0f * cb_[i] - 127.5f;
      cr += 255.0f * cr_[i] - 127.5f;
      mean += mode.mean[0];
      squares += mode.mean[0] * mode.mean[0];
      mean_cb += mode.mean[1] - 127.5f;
      mean_cr += mode.mean[2] - 127.5f;
    }
  if (mean <= 1.0f) return kNoShadow;
  const float ratio = luma / mean;
  if (ratio < settings_.shadow_low * gain || ratio >= settings_.shadow_high * gain)
    return kNoShadow;
  const float n = static_cast<float>((x1 - x0 + 1) * (y1 - y0 + 1));
  if (std::fabs(cb - ratio * mean_cb) > n * settings_.shadow_colour ||
      std::fabs(cr - ratio * mean_cr) > n * settings_.shadow_colour)
    return kNoShadow;
  const float texture = ratio * std::sqrt(std::max(0.0f, squares / n - (mean / n) * (mean / n)));
  return texture < noise_ ? kHiddenShadow : kShadowColour;
}

// One pass over the model after its update, so that its modes are read
// once: a pixel the model calls background becomes foreground when its
// brightness is far from every background mode's (see light_gain), and every
// foreground pixel that has the colour of a dark shadow becomes a candidate
// for the texture test (which reads the background's brightness from
// background_y_). Returns the box around the foreground (empty when there is none) and sets
// *candidates to the box around the candidates.
Box Detector::mark_changes(float gain, Box *candidates) {
  // Plain pointers: the compiler cannot tell that the masks written here
  // leave the model's fields alone, and would load them again per pixel.
  const BackgroundMode *const all_modes = model_->modes;
  const uint8_t *const mode_counts = model_->modeCounts;
  const float *const luma_plane = y_.data();
  const uint8_t *const shadow = shadow_.data();
  const uint8_t *const local_changed = local_changed_.data();
  uint8_t *const foreground = foreground_.data();
  uint8_t *const candidate = candidate_.data();
  const float limit = std::max(settings_.brightness_change, settings_.noise_margin * noise_);
  const float neighbour_limit =
      std::max(settings_.neighbour_change, settings_.neighbour_noise * noise_);
  const ChangePlanes planes{mode_counts,        shadow,   local_changed, foreground,
                            difference_.data(), y_.size()};
  const DetectorRows &rows = detector_rows();
  Box changed{width_, height_, 0, 0};
  Box shadowy{width_, height_, 0, 0};
  for (int32_t y = 0; y < height_; ++y) {
    const size_t row = static_cast<size_t>(y) * width_;
    int32_t first = width_, last = -1, first_candidate = width_, last_candidate = -1;
    for (int32_t x = 0; x < width_; ++x) {
      const size_t i = row + x;
      if (x % kQuad == 0) {
        const int32_t quiet = rows.quiet_span(planes, i, (width_ - x) / kQuad, limit);
        if (quiet > 0) {
          std::memset(candidate + i, 0, quiet);
          x += quiet - 1;
          continue;
        }
      }
      candidate[i] = 0;
      if (shadow[i]) continue;
      const BackgroundMode *modes = &all_modes[4 * i];
      if (!foreground[i]) {
        const float luma = 255.0f * luma_plane[i];
        bool explained = false;
        float before = local_changed[i] ? modes[0].weight : 0.0f;
        for (int32_t k = local_changed[i] ? 1 : 0;
             k < mode_counts[i] && before < kBackgroundWeight && !explained; ++k) {
          explained = std::fabs(luma - gain * modes[k].mean[0]) <= limit;
          before += modes[k].weight;
        }
        if (explained) continue;
        foreground[i] = 1;
      }
      if (held_by_neighbour(x, y, gain, neighbour_limit, local_changed[i] != kUnchanged)) {
        foreground[i] = 0;
        continue;
      }
      first = std::min(first, x);
      last = x;
      if (local_changed[i] != kChangedToShadowColour && !is_dark_shadow_colour(i, gain)) continue;
      candidate[i] = 1;
      first_candidate = std::min(first_candidate, x);
      last_candidate = x;
    }
    if (last >= 0)
      changed = {std::min(changed.left, first), std::min(changed.top, y),
                 std::max(changed.right, last + 1), y + 1};
    if (last_candidate >= 0)
      shadowy = {std::min(shadowy.left, first_candidate), std::min(shadowy.top, y),
                 std::max(shadowy.right, last_candidate + 1), y + 1};
  }
  *candidates = shadowy;
  return changed;
}

// A plant that sways, or a picture that shakes, shows at a pixel what its
// neighbours showed a moment ago: colours their own models hold as
// background. A pixel whose colour (brightness within `limit`, the light's
// change taken out) is a close match to a background mode of one of its
// neighbours is background. The match is tighter than the model's own test,
// as sixteen neighbours give chance many tries. Where the pixel's
// neighbourhood as a whole changed (see mark_local_changes), the change
// itself must be explained: the neighbours' heaviest modes do not count, as
// the pixel's own does not, and neither does a mode whose brightness is as
// close to the pixel's own background as the noise of that test allows (at
// night a faint person differs from the ground by less than a pixel's noise,
// and some neighbour's background is always as close).
bool Detector::held_by_neighbour(int32_t x, int32_t y, float gain, float limit,
                                 bool skip_heaviest) const {
  const size_t i = static_cast<size_t>(y) * width_ + x;
  const float luma = 255.0f * y_[i], cb = 255.0f * cb_[i], cr = 255.0f * cr_[i];
  const bool inside = x >= kNeighbourReach && y >= kNeighbourReach &&
                      x + kNeighbourReach < width_ && y + kNeighbourReach < height_;
  const int32_t first = skip_heaviest ? 1 : 0;
  const float own = gain * background_y_[i];
  for (const Offset &o : kNeighbours) {
    if (!inside && (x + o.dx < 0 || x + o.dx >= width_ || y + o.dy < 0 || y + o.dy >= height_))
      continue;
    const size_t j = i + static_cast<ptrdiff_t>(o.dy) * width_ + o.dx;
    const BackgroundMode *modes = &model_->modes[4 * j];
    float before = skip_heaviest ? modes[0].weight : 0.0f;
    for (int32_t k = first; k < model_->modeCounts[j] && before < kBackgroundWeight; ++k) {
      const BackgroundMode &m = modes[k];
      before += m.weight;
      const float d0 = gain * m.mean[0] - luma;
      if (std::fabs(d0) > limit) continue;
      if (skip_heaviest && std::fabs(gain * m.mean[0] - own) < local_limit_) continue;
      const float d1 = m.mean[1] - cb, d2 = m.mean[2] - cr;
      // Brightness weighs a quarter, as in the model's own test.
      if (0.0625f * d0 * d0 + d1 * d1 + d2 * d2 < settings_.neighbour_match * m.variance)
        return true;
    }
  }
  return false;
}

// A sun shadow keeps the colour of the ground, only darker. The model's own
// test accepts a narrow band of brightness; this one takes the darker
// shadows, on the same planes, against the model's heaviest mode.
bool Detector::is_dark_shadow_colour(size_t i, float gain) const {
  const BackgroundMode &mode = model_->modes[4 * i];
  if (mode.mean[0] <= 1.0f) return false;
  const float ratio = 255.0f * y_[i] / mode.mean[0];
  if (ratio < settings_.shadow_low * gain || ratio >= settings_.shadow_high * gain) return false;
  // Colour differences shrink with the light: a shadow keeps them in proportion.
  const float cb = 255.0f * cb_[i] - 127.5f, cr = 255.0f * cr_[i] - 127.5f;
  return std::fabs(cb - ratio * (mode.mean[1] - 127.5f)) <= settings_.shadow_colour &&
         std::fabs(cr - ratio * (mode.mean[2] - 127.5f)) <= settings_.shadow_colour;
}

// A shadow also keeps the ground's texture, where the ground has some: over
// the shadow-coloured pixels around (x, y), the picture's brightness follows
// the background's. An object covers that texture with its own. Only
// shadow-coloured pixels take part, so the shadow's own outline, which the
// background does not have, does not count against it.
bool Detector::keeps_texture(int32_t x, int32_t y) const {
  double n = 0, sf = 0, sb = 0, sff = 0, sbb = 0, sfb = 0;
  const int32_t y0 = std::max(0, y - kTextureRadius),
                y1 = std::min(height_ - 1, y + kTextureRadius);
  const int32_t x0 = std::max(0, x - kTextureRadius), x1 = std::min(width_ - 1, x + kTextureRadius);
  for (int32_t yy = y0; yy <= y1; ++yy) {
    const size_t row = static_cast<size_t>(yy) * width_;
    for (int32_t xx = x0; xx <= x1; ++xx) {
      if (!candidate_[row + xx]) continue;
      const double f = 255.0 * y_[row + xx], b = background_y_[row + xx];
      n += 1;
      sf += f;
      sb += b;
      sff += f * f;
      sbb += b * b;
      sfb += f * b;
    }
  }
  if (n < kTextureMinPixels) return true;  // too few to tell
  const double vb = sbb - sb * sb / n, vf = sff - sf * sf / n, cov = sfb - sf * sb / n;
  if (vb < n * settings_.flat_texture * settings_.flat_texture) return true;  // nothing to compare
  if (vf <= 0) return false;
  return cov / std::sqrt(vb * vf) >= settings_.shadow_texture;
}

// The candidates that keep the ground's texture are shadow.
void Detector::remove_dark_shadows(const Box &candidates) {
  for (int32_t y = candidates.top; y < candidates.bottom; ++y)
    for (int32_t x = candidates.left; x < candidates.right; ++x) {
      const size_t i = static_cast<size_t>(y) * width_ + x;
      if (candidate_[i] && keeps_texture(x, y)) {
        foreground_[i] = 0;
        shadow_[i] = 1;
      }
    }
}

// A 3 x 3 Gaussian of the mask, kept where it reaches clean_level: a lone
// pixel (0.20) or a pair (0.33) goes, a one-pixel line (0.45 along it, 0.35
// on a diagonal) stays, a one-pixel hole in a body is filled, and an
// object's outline neither grows (0.27 beside a straight edge) nor shrinks.
// Only the box around the foreground, one pixel wider, can change: the blur
// counts samples outside its plane as 0, as they are in the whole mask.
void Detector::clean_foreground(const Box &area) {
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const size_t row = static_cast<size_t>(y) * width_;
    for (int32_t x = area.left; x < area.right; ++x)
      blur_[row + x] = foreground_[row + x] ? 1.0f : 0.0f;
  }
  float *corner = blur_.data() + static_cast<size_t>(area.top) * width_ + area.left;
  if (applyGaussianBlur(corner, area.height(), area.width(), width_, 1, 1.0f, 3) != PIXSIFT_BLUR_OK)
    return;
  // Plain pointers and a local level: byte stores may alias anything, and
  // would otherwise make the compiler load the level again per pixel.
  // Sensor noise scatters foreground in specks and pairs that the plain
  // level keeps where they touch: the level rises with the noise.
  const float level =
      std::min(settings_.noisy_clean_level,
               settings_.clean_level +
                   settings_.clean_per_noise * std::max(0.0f, noise_ - settings_.quiet_noise));
  const DetectorRows &rows = detector_rows();
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const size_t row = static_cast<size_t>(y) * width_;
    const float *blurred = blur_.data() + row;
    uint8_t *mask = foreground_.data() + row;
    rows.at_least(blurred + area.left, area.width(), level, mask + area.left);
  }
}

void Detector::merge_fragments(LabeledObjInfoStruct *objects, int32_t count, int32_t columns) {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < count; ++i)
    if (objects[i].area >= settings_.min_fragment) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return objects[a].area > objects[b].area; });
  // Largest first: each object either joins one larger object, judged by
  // that object's own box before it took any fragment (so merges never
  // chain from one person to the next), or stays an object of its own.
  std::vector<int32_t> wholes;
  std::vector<Box> whole_boxes;
  for (int32_t candidate : order) {
    LabeledObjInfoStruct &part = objects[candidate];
    int32_t host = -1;
    for (size_t w = 0; w < wholes.size() && host < 0; ++w)
      if (is_fragment_of(part, objects[wholes[w]], whole_boxes[w], settings_.merge_gap))
        host = wholes[w];
    if (host < 0) {
      wholes.push_back(candidate);
      whole_boxes.push_back(box_of(part));
      continue;
    }
    mergeObjects(labels_.data(), columns, objects, objects[host].label, part.label);
  }
}

// Labels the foreground inside `area` (a copy of it, so that only its
// labels are cleared) and lists the objects, merged, in picture coordinates.
void Detector::find_objects(const Box &area, std::vector<Detection> *detections) {
  const int32_t w = area.width(), h = area.height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *from = &foreground_[static_cast<size_t>(area.top + y) * width_ + area.left];
    std::copy(from, from + w, &crop_[static_cast<size_t>(y) * w]);
  }
  std::fill(labels_.begin(), labels_.begin() + static_cast<size_t>(w + 2) * (h + 2), 0);
  LabeledObjInfoStruct *objects = nullptr;
  const int32_t count = FindObjects(h, w, crop_.data(), labels_.data(), &objects);
  if (objects) {
    merge_fragments(objects, count, w);
    for (int32_t i = 0; i < count; ++i) {
      const LabeledObjInfoStruct &o = objects[i];
      if (o.area < settings_.min_area) continue;
      const Box b = box_of(o);
      detections->push_back(
          {{b.left + area.left, b.top + area.top, b.right + area.left, b.bottom + area.top},
           o.area});
    }
  }
  FreeInfoStructs(objects);
}

std::vector<Detection> Detector::process(const uint8_t *rgb, const std::vector<Box> &protect) {
  std::vector<Detection> detections;
  if (!model_) return detections;
  RGBtoYCbCr(width_, height_, rgb, y_.data(), cb_.data(), cr_.data());
  if (frames_++ == 0) cvSetPixelBackgroundGMM(model_, y_.data(), cb_.data(), cr_.data());
  fill_rate_mask(protect);
  cvUpdatePixelBackgroundGMMEx(model_, rate_.data(), y_.data(), cb_.data(), cr_.data(),
                               foreground_.data(), shadow_.data(), background_y_.data());
  Box candidates;
  const float gain = light_gain();
  mark_local_changes(gain);
  const Box changed = mark_changes(gain, &candidates);
  area_ = Box{};
  if (changed.width() <= 0) return detections;  // nothing moved: the mask is clear
  remove_dark_shadows(candidates);
  const Box area{std::max(0, changed.left - 1), std::max(0, changed.top - 1),
                 std::min(width_, changed.right + 1), std::min(height_, changed.bottom + 1)};
  clean_foreground(area);
  area_ = area;
  if (!ignored_.empty())
    for (int32_t y = area.top; y < area.bottom; ++y) {
      const size_t row = static_cast<size_t>(y) * width_;
      for (int32_t x = area.left; x < area.right; ++x)
        if (ignored_[row + x]) foreground_[row + x] = 0;
    }
  find_objects(area, &detections);
  return detections;
}

}  // namespace tracksift
