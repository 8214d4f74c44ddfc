/*
 * Builds a synthetic test scene: a fixed tiled background with grain, two walkers on scripted
 * paths, a darker ellipse beside walker B's feet, slow dimming and per-frame noise, all seeded so
 * that the same settings render the same bytes. The constructor paints the background, finds the
 * last frame in which a walker is visible to fix the frame count, and then derives the expected
 * events. rules supplies the region and line meant for this scene, and compute_truth applies them
 * with plain geometry to the walkers' true boxes.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>

namespace framewatch {
namespace {

struct Rgb {
  double r, g, b;
};

// Walker A walks into the region from the left, stands, walks back out;
// walker B crosses the whole picture left to right, higher up.
constexpr double kWalkerWidth = 0.056;   // of the picture width
constexpr double kWalkerHeight = 0.19;   // of the picture height
constexpr double kFeetA = 0.82, kFeetB = 0.45;
constexpr int32_t kStartA = 12, kStartB = 30;
constexpr double kSpeedA = 0.0094, kSpeedB = 0.0156;  // picture widths per frame
constexpr double kStopA = 0.20;                       // left edge where A stands
constexpr int32_t kStandFrames = 16;
constexpr int32_t kTailFrames = 8;
constexpr double kDimming = 0.10;       // light lost over the whole scene
constexpr double kShadowFactor = 0.82;  // shadow brightness

constexpr Rgb kShirt[2] = {{190, 50, 45}, {50, 150, 70}};
constexpr Rgb kTrousers[2] = {{40, 50, 95}, {60, 60, 65}};
constexpr Rgb kSkin[2] = {{215, 175, 145}, {200, 160, 130}};

// Rounds of xor-shift and multiply spread every input bit over the whole output.
uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

// A value in -1..1 fixed for (a, b, c, seed).
double hash_unit(uint32_t a, uint32_t b, uint32_t c, uint32_t seed) {
  // The three coordinates and the seed are chained through mix. The low 16 bits, 0..65535, are
  // divided by 32767.5 and shifted, so 0 gives -1 and 65535 gives 1.
  uint32_t h = mix(a * 0x9e3779b1U ^ mix(b * 0x85ebca77U ^ mix(c * 0xc2b2ae3dU ^ seed)));
  return (h & 0xffff) / 32767.5 - 1.0;
}

// Rounds, then clamps to a byte: -3.2 becomes 0, and 260.6 becomes 255.
uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

struct Figure {
  int32_t left, top, right, bottom;  // unclipped pixel box
};

Figure figure_box(double left, double feet, int32_t width, int32_t height) {
  // At least 3 by 6 pixels, so tiny pictures still get a figure. At 640x480 a walker is
  // lround(35.84)=36 wide and lround(91.2)=91 high.
  int32_t w = std::max(3, static_cast<int32_t>(std::lround(kWalkerWidth * width)));
  int32_t h = std::max(6, static_cast<int32_t>(std::lround(kWalkerHeight * height)));
  int32_t l = static_cast<int32_t>(std::lround(left));
  int32_t b = static_cast<int32_t>(std::lround(feet));
  // The box stands on the feet: bottom is the feet row (exclusive), and top is h above it.
  return {l, b - h, l + w, b};
}

bool clip(const Figure& f, int32_t width, int32_t height, Box* box) {
  // Intersects the box with the picture. An empty result returns false and leaves *box untouched.
  Box b{std::max(0, f.left), std::max(0, f.top), std::min(width, f.right), std::min(height, f.bottom)};
  if (b.left >= b.right || b.top >= b.bottom) return false;
  *box = b;
  return true;
}

// Colour of a figure's pixel (x, y) relative to its box, or false outside it.
bool figure_pixel(const Figure& f, int32_t walker, int32_t x, int32_t y, Rgb* colour) {
  // Pixel centres are measured inside the box. A head circle of radius 0.36w sits at the top, the
  // shirt runs down to 0.58h, and trousers fill the rest except a gap in the middle fifth below
  // 0.62h. Pixels outside the head circle or in the gap return false, so the background shows
  // there.
  double w = f.right - f.left, h = f.bottom - f.top;
  double fx = x - f.left + 0.5, fy = y - f.top + 0.5;
  double head = w * 0.36;  // head radius
  if (fy < 2 * head) {
    double dx = fx - w / 2, dy = fy - head;
    if (dx * dx + dy * dy > head * head) return false;
    *colour = kSkin[walker];
    return true;
  }
  if (fy < 0.58 * h) {
    *colour = kShirt[walker];
    return true;
  }
  if (fx > 0.4 * w && fx < 0.6 * w && fy > 0.62 * h) return false;  // between the legs
  *colour = kTrousers[walker];
  return true;
}

}  // namespace

Scene::Scene(SceneSettings settings) : settings_(settings) {
  const int32_t w = settings_.width, h = settings_.height;
  background_.resize(static_cast<size_t>(w) * h * 3);
  // Tiles are at least 8 pixels wide, else an eighth of the width, and rows are three quarters of
  // a tile high. Pixels within 1.5 of a tile edge are darkened by 22 as grout.
  const double tile = std::max(8.0, w / 8.0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // A product of two sines swings by up to 14, plus a gradient from 0 at the top to 10 at the
      // bottom.
      double wave = 14 * std::sin(x * 0.045 + 0.7) * std::sin(y * 0.06 + 0.3) + 10 * (y / double(h));
      double grout = (std::fmod(x, tile) < 1.5 || std::fmod(y, tile * 0.75) < 1.5) ? -22 : 0;
      // The third hash input is fixed, so this grain belongs to the background and does not change
      // between frames.
      double grain = 6 * hash_unit(x, y, 0xbeef, settings_.seed);
      double v = wave + grout + grain;
      uint8_t* p = &background_[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = clamp_byte(152 + v);
      p[1] = clamp_byte(147 + v);
      p[2] = clamp_byte(136 + v);
    }
  }
  // Frames 0..1999 are searched. At 640x480, A is last visible at frame 83 and B at frame 97,
  // giving 97+1+8 = 106 frames.
  int32_t last = 0;
  for (int32_t walker = 0; walker < 2; ++walker)
    for (int32_t frame = 0; frame < 2000; ++frame)
      if (pose(walker, frame).present) last = std::max(last, frame);
  frame_count_ = last + 1 + kTailFrames;
  compute_truth();
}

Scene::Pose Scene::pose(int32_t walker, int32_t frame) const {
  const double w = settings_.width, walker_w = std::lround(kWalkerWidth * w);
  Pose p;
  if (walker == 0) {
    int32_t t = frame - kStartA;
    if (t < 0) return p;
    double speed = kSpeedA * w, stop = kStopA * w;
    // Frames that A needs to move from just outside the left edge (-walker_w) to the stop. At
    // width 640: ceil(164/6.016) = 28.
    int32_t walk_in = static_cast<int32_t>(std::ceil((stop + walker_w) / speed));
    if (t <= walk_in) {
      // min holds A exactly at the stop on the last step in.
      p.left = std::min(stop, -walker_w + t * speed);
    } else if (t <= walk_in + kStandFrames) {
      p.left = stop;
    } else {
      // Walking back out at the same speed. A vanishes once the box's right edge reaches 0.
      p.left = stop - (t - walk_in - kStandFrames) * speed;
    }
    p.feet = kFeetA * settings_.height;
  } else {
    int32_t t = frame - kStartB;
    if (t < 0) return p;
    p.left = -walker_w + t * kSpeedB * w;
    p.feet = kFeetB * settings_.height;
  }
  Box box;
  // A walker is present only while some of its box lies on the picture.
  p.present = clip(figure_box(p.left, p.feet, settings_.width, settings_.height), settings_.width,
                   settings_.height, &box);
  return p;
}

double Scene::gain(int32_t frame) const {
  // Light falls linearly from 1 at frame 0 to 0.9 at the last frame. With 106 frames, frame 105
  // gives 1-0.1*105/105 = 0.9.
  return 1.0 - kDimming * frame / std::max(1, frame_count_ - 1);
}

bool Scene::walker_box(int32_t walker, int32_t frame, Box* box) const {
  Pose p = pose(walker, frame);
  return p.present &&
         clip(figure_box(p.left, p.feet, settings_.width, settings_.height), settings_.width,
              settings_.height, box);
}

bool Scene::shadow_shape(int32_t frame, double* cx, double* cy, double* rx, double* ry) const {
  Pose p = pose(1, frame);
  if (!p.present) return false;
  Figure f = figure_box(p.left, p.feet, settings_.width, settings_.height);
  *cx = (f.left + f.right) / 2.0 + 0.035 * settings_.width;
  *cy = f.bottom;
  *rx = 0.06 * settings_.width;
  *ry = 0.022 * settings_.height;
  return true;
}

bool Scene::shadow_box(int32_t frame, Box* box) const {
  double cx, cy, rx, ry;
  if (!shadow_shape(frame, &cx, &cy, &rx, &ry)) return false;
  // The ellipse's bounding box is rounded outward, then clipped to the picture.
  Figure s{static_cast<int32_t>(std::floor(cx - rx)), static_cast<int32_t>(std::floor(cy - ry)),
           static_cast<int32_t>(std::ceil(cx + rx)), static_cast<int32_t>(std::ceil(cy + ry))};
  return clip(s, settings_.width, settings_.height, box);
}

void Scene::render(int32_t frame, uint8_t* rgb) const {
  const int32_t w = settings_.width, h = settings_.height;
  std::vector<double> shade(static_cast<size_t>(w) * h, 1.0);
  Box shadow;
  double cx, cy, rx, ry;
  // Only pixels inside the ellipse, within its clipped box, get the shadow factor.
  if (shadow_box(frame, &shadow) && shadow_shape(frame, &cx, &cy, &rx, &ry)) {
    for (int32_t y = shadow.top; y < shadow.bottom; ++y)
      for (int32_t x = shadow.left; x < shadow.right; ++x) {
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        if (dx * dx + dy * dy <= 1.0) shade[static_cast<size_t>(y) * w + x] = kShadowFactor;
      }
  }
  Figure figures[2];
  bool present[2];
  for (int32_t walker = 0; walker < 2; ++walker) {
    Pose p = pose(walker, frame);
    present[walker] = p.present;
    // Figures stay unclipped; the pixel loop only visits pixels on the picture.
    figures[walker] = figure_box(p.left, p.feet, w, h);
  }
  const double g = gain(frame);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      const uint8_t* bg = &background_[i * 3];
      Rgb c{bg[0] * shade[i], bg[1] * shade[i], bg[2] * shade[i]};
      for (int32_t walker = 0; walker < 2; ++walker) {
        const Figure& f = figures[walker];
        if (present[walker] && x >= f.left && x < f.right && y >= f.top && y < f.bottom)
          figure_pixel(f, walker, x, y, &c);
      }
      double noise[3];
      // Noise of up to ±2 per channel, different for each frame and channel but fixed by the seed.
      for (uint32_t k = 0; k < 3; ++k) noise[k] = 2.0 * hash_unit(x, y, frame * 3 + k, settings_.seed);
      // The gain dims the background, the shadow and the figures alike before the noise is added.
      rgb[i * 3 + 0] = clamp_byte(c.r * g + noise[0]);
      rgb[i * 3 + 1] = clamp_byte(c.g * g + noise[1]);
      rgb[i * 3 + 2] = clamp_byte(c.b * g + noise[2]);
    }
  }
}

std::vector<uint8_t> Scene::render(int32_t frame) const {
  std::vector<uint8_t> rgb(static_cast<size_t>(settings_.width) * settings_.height * 3);
  render(frame, rgb.data());
  return rgb;
}

Rules Scene::rules() const {
  Rules rules;
  rules.min_area = 0.002;
  // Normalised coordinates: a rectangle from x 0.12 to 0.42 and y 0.55 to 0.95, anchored at the
  // bottom.
  rules.regions.push_back({"bench", {{0.12, 0.55}, {0.42, 0.55}, {0.42, 0.95}, {0.12, 0.95}}, Anchor::Bottom});
  // A vertical line at x 0.68, from y 0.62 up to 0.05.
  rules.lines.push_back({"gate", {0.68, 0.62}, {0.68, 0.05}, Crossing::LeftToRight, Anchor::Center});
  return rules;
}

void Scene::compute_truth() {
  // Plain geometry on the true boxes, independent of the detector.
  const Rules r = rules();
  const RegionRule& region = r.regions[0];
  const LineRule& line = r.lines[0];
  // Reads points 0, 1 and 2 as the rectangle's corners, in the order rules() lists them.
  const double rl = std::lround(region.points[0].x * width()), rr = std::lround(region.points[1].x * width());
  const double rt = std::lround(region.points[0].y * height()), rb = std::lround(region.points[2].y * height());
  const double lx = std::lround(line.from.x * width());
  const double ly0 = std::lround(line.to.y * height()), ly1 = std::lround(line.from.y * height());
  const char* names[2] = {"walker A", "walker B"};
  for (int32_t walker = 0; walker < 2; ++walker) {
    bool was_inside = false, seen_before = false;
    double last_cx = 0;
    for (int32_t frame = 0; frame < frame_count_; ++frame) {
      Box b;
      // A frame without the walker clears seen_before, so a crossing needs two visible frames in a
      // row.
      if (!walker_box(walker, frame, &b)) {
        seen_before = false;
        continue;
      }
      // The sums are integers, so the division truncates before conversion: left 10, right 20 give
      // a centre of 29/2 = 14.
      double cx = (b.left + b.right - 1) / 2, cy = (b.top + b.bottom - 1) / 2;
      double foot = b.bottom - 1;
      // Entry uses the centre x in (rl, rr] and the bottom row in (rt, rb], so a box touching the
      // left or top border is still outside.
      bool inside = cx > rl && cx <= rr && foot > rt && foot <= rb;
      if (inside != was_inside) {
        truth_.push_back({inside ? EventKind::ObjectEntered : EventKind::ObjectLeft, frame,
                          region.name, Crossing::Both, names[walker]});
        was_inside = inside;
      }
      // The centre must move from strictly left of the line to at or past it while its y lies
      // within the line's span. The second test mirrors this for crossings the other way.
      if (seen_before && last_cx < lx && cx >= lx && cy >= ly0 && cy <= ly1)
        truth_.push_back({EventKind::LineCrossed, frame, line.name, Crossing::LeftToRight, names[walker]});
      if (seen_before && last_cx > lx && cx <= lx && cy >= ly0 && cy <= ly1)
        truth_.push_back({EventKind::LineCrossed, frame, line.name, Crossing::RightToLeft, names[walker]});
      last_cx = cx;
      seen_before = true;
    }
  }
  // The sort is stable, so within one frame walker A's events stay before B's, and an entry or
  // exit stays before a crossing.
  std::stable_sort(truth_.begin(), truth_.end(),
                   [](const TruthEvent& a, const TruthEvent& b) { return a.frame < b.frame; });
}

}  // namespace framewatch
