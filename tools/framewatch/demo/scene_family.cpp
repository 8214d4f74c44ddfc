/*
 * FamilyScene draws a random synthetic camera scene from a family and a seed, then renders its
 * frames and works out the rule events they should raise. The constructor seeds one splitmix64
 * state from seed and family and calls the draw steps in a fixed order (frame rate, JPEG quality,
 * world, rules, plants, light, people, noise table). Every draw takes numbers from that one
 * stream, so moving a step or adding a draw changes all later values for the same seed. render
 * only reads this state and composes ground, shadows, plants, people, gain and noise.
 * compute_truth applies zonetest's region and line tests to the true person boxes and ignores
 * changes shorter than a settling time.
 */
#include "demo/scene_family.h"

#include <zonetest.h>

#include <algorithm>
#include <cmath>

namespace framewatch {
namespace {

// The world raster is this many pixels larger on every side, so a frame shifted by camera shake
// still samples drawn ground; render also clamps its sample indices.
constexpr int32_t kMargin = 3;          // world pixels around the picture, for camera shake
constexpr double kPersonMetres = 1.7;   // a person's height, to turn walking speeds into pixels
constexpr double kWidthShare = 0.3;     // a person's width over their height
constexpr double kTailSeconds = 1.5;    // empty time after the last person leaves
// Turned into a frame count in compute_truth: 0.4 s at 137 ms per frame rounds to 3 frames, and it
// is never fewer than 2.
constexpr double kSettleSeconds = 0.4;  // a change of side must last this long to be true
constexpr double kPi = 3.14159265358979323846;
// The table holds 2^21 floats; because that is a power of two, `& kNoiseMask` wraps any index into
// the table.
constexpr size_t kNoiseMask = (size_t{1} << 21) - 1;  // the noise table's size less one

uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Rec. 601 brightness weights; clothing uses the result to decide whether a person is darker or
// lighter than the ground.
double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// An ellipse rotated to the unit axis (ax, ay); a and b must be nonzero.
struct Ellipse {
  double cx, cy, ax, ay;  // centre, unit axis direction
  double a, b;            // semi-axes along and across the axis
  bool contains(double x, double y) const {
    const double dx = x - cx, dy = y - cy;
    // u is the offset along the axis and v the offset across it, each over its semi-axis. With
    // axis (1, 0), a = 4 and b = 2, the point (cx + 3, cy + 1) gives 0.5625 + 0.25 = 0.8125, which
    // is inside.
    const double u = (dx * ax + dy * ay) / a, v = (-dx * ay + dy * ax) / b;
    return u * u + v * v <= 1.0;
  }
};

}  // namespace

// The inverse of scene_family_from_name; a value outside the enumeration gives "unknown".
const char *scene_family_name(SceneFamily family) {
  switch (family) {
    case SceneFamily::Walk:
      return "walk";
    case SceneFamily::Foliage:
      return "foliage";
    case SceneFamily::Shadow:
      return "shadow";
    case SceneFamily::Crowd:
      return "crowd";
    case SceneFamily::Night:
      return "night";
    case SceneFamily::Light:
      return "light";
    case SceneFamily::StartUp:
      return "start-up";
  }
  return "unknown";
}

const std::vector<SceneFamily> &all_scene_families() {
  // Built once on first use; its order is the search order of scene_family_from_name.
  static const std::vector<SceneFamily> families = {
      SceneFamily::Walk,  SceneFamily::Foliage, SceneFamily::Shadow, SceneFamily::Crowd,
      SceneFamily::Night, SceneFamily::Light,   SceneFamily::StartUp};
  return families;
}

// Linear search over the names; on no match `*family` is left untouched.
bool scene_family_from_name(const std::string &name, SceneFamily *family) {
  for (SceneFamily f : all_scene_families())
    if (name == scene_family_name(f)) {
      *family = f;
      return true;
    }
  return false;
}

double FamilyScene::uniform(double lo, double hi) {
  // splitmix64: the same sequence on every platform, unlike the standard
  // library's distributions.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  // The top 53 bits times 2^-53 give a fraction in [0, 1), which is then scaled into lo..hi.
  // Rounding can still yield hi itself, which integer guards against.
  return lo + (hi - lo) * static_cast<double>(z >> 11) * 0x1.0p-53;
}

int32_t FamilyScene::integer(int32_t lo, int32_t hi) {
  // n = hi - lo + 1 equally likely values: for lo = 2 and hi = 5, floor(uniform(0, 4)) is 0..3,
  // giving 2..5. The min keeps a rounded-up 4 from giving 6.
  return std::min(hi, lo + static_cast<int32_t>(std::floor(uniform(0, hi - lo + 1))));
}

// True with probability p; p = 0 is never true, because uniform(0, 1) is never below 0.
bool FamilyScene::chance(double p) { return uniform(0, 1) < p; }

FamilyScene::FamilyScene(SceneFamily family, uint32_t seed, int32_t width, int32_t height)
    : family_(family),
      seed_(seed),
      state_(static_cast<uint64_t>(seed) * 0x100000001b3ULL + static_cast<uint64_t>(family) + 1),
      width_(width),
      height_(height) {
  parameters_.fps = uniform(5, 15);
  // Whole milliseconds: a frame rate of 7.3 gives 137 ms, and the scene then runs at 1000/137
  // frames per second, not exactly fps.
  interval_ms_ = static_cast<int32_t>(std::lround(1000.0 / parameters_.fps));
  // Seven draws in ten pick a quality of 35..95; the rest leave it at 0.
  parameters_.jpeg_quality = chance(0.7) ? integer(35, 95) : 0;
  // Order matters beyond the stream: draw_plants reads the regions that draw_rules made, and
  // draw_people sets frame_count_, which compute_truth and gain need.
  draw_world();
  draw_rules();
  draw_plants();
  draw_light();
  draw_people();
  // Sensor noise, near-normal, drawn once: frames read it from a place of
  // their own.
  noise_.resize(kNoiseMask + 1);
  for (float &n : noise_) {
    // Box-Muller: u1 starts at 1e-12 so the log stays finite, and each sample is normal with
    // standard deviation parameters_.noise.
    const double u1 = uniform(1e-12, 1), u2 = uniform(0, 1);
    n = static_cast<float>(parameters_.noise * std::sqrt(-2 * std::log(u1)) *
                           std::cos(2 * kPi * u2));
  }
  compute_truth();
}

// Fills world_, a float RGB raster of (width + 2*kMargin) x (height + 2*kMargin) pixels. It holds
// a jittered ground colour, flat patches, a sine texture, fixed grain and, half the time, grout
// lines. Values are not clamped here; render clamps them at the end.
void FamilyScene::draw_world() {
  static constexpr Rgb kGrounds[] = {
      {150, 147, 138}, {98, 98, 104}, {100, 128, 74}, {186, 170, 136}, {150, 104, 88}};
  ground_ = kGrounds[integer(0, 4)];
  for (double *c : {&ground_.r, &ground_.g, &ground_.b}) *c += uniform(-15, 15);
  texture_ = uniform(4, 14);
  const bool tiled = chance(0.5);
  const double tile = uniform(12, 40), grout = uniform(12, 25);
  const double fx = uniform(0.02, 0.08), fy = uniform(0.02, 0.08);
  struct Patch {
    double l, t, r, b;
    Rgb colour;
  };
  std::vector<Patch> patches;
  // Two to five patches, which may run past the picture; where they overlap, the later patch wins
  // because the loop keeps the last match.
  for (int32_t k = integer(2, 5); k > 0; --k) {
    double l = uniform(0, width_), t = uniform(0, height_);
    patches.push_back({l,
                       t,
                       l + uniform(10, 60),
                       t + uniform(6, 40),
                       {uniform(40, 220), uniform(40, 220), uniform(40, 220)}});
  }
  const int32_t ww = width_ + 2 * kMargin, wh = height_ + 2 * kMargin;
  world_.resize(static_cast<size_t>(ww) * wh * 3);
  for (int32_t y = 0; y < wh; ++y)
    for (int32_t x = 0; x < ww; ++x) {
      // Picture coordinates, so margin pixels have negative coordinates or ones past the size.
      const double px = x - kMargin, py = y - kMargin;
      Rgb c = ground_;
      for (const Patch &p : patches)
        if (px >= p.l && px < p.r && py >= p.t && py < p.b) c = p.colour;
      // The sine product spans ±texture_ and the grain ±texture_/2. The grain is keyed on world x
      // and y, so it stays the same in every frame.
      double v = texture_ * std::sin(px * fx + 0.7) * std::sin(py * fy + 0.3) +
                 0.5 * texture_ * hash_unit(x, y, 0xbeef, seed_);
      // The +100 keeps fmod's argument positive in the margin, where px is as low as -3. Lines
      // about 1.5 px wide recur every tile pixels across and every 0.7 tile down.
      if (tiled && (std::fmod(px + 100, tile) < 1.5 || std::fmod(py + 100, tile * 0.7) < 1.5))
        v -= grout;
      float *w = &world_[(static_cast<size_t>(y) * ww + x) * 3];
      w[0] = static_cast<float>(c.r + v);
      w[1] = static_cast<float>(c.g + v);
      w[2] = static_cast<float>(c.b + v);
    }
}

void FamilyScene::draw_rules() {
  // Rules are in fractions of the picture: one or two quadrilateral regions and one or two lines.
  rules_ = Rules{};
  rules_.min_area = tracksift::kDefaultMinArea;
  const int32_t regions = integer(1, 2), lines = integer(1, 2);
  for (int32_t r = 0; r < regions; ++r) {
    const double cx = uniform(0.25, 0.75), cy = uniform(0.5, 0.82);
    const double hw = uniform(0.1, 0.22), hh = uniform(0.08, 0.15);
    RegionRule region;
    region.name = "region " + std::to_string(r + 1);
    // Corners go in the order top-left, top-right, bottom-right, bottom-left, each jittered by up
    // to 0.03 and kept within 0.05..0.95. With cx = 0.5 and hw = 0.1, the x values fall near 0.4
    // and 0.6.
    for (auto [sx, sy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
      region.points.push_back({std::clamp(cx + sx * hw + uniform(-0.03, 0.03), 0.05, 0.95),
                               std::clamp(cy + sy * hh + uniform(-0.03, 0.03), 0.05, 0.95)});
    rules_.regions.push_back(region);
  }
  for (int32_t l = 0; l < lines; ++l) {
    const double cx = uniform(0.25, 0.75), cy = uniform(0.35, 0.7);
    const double angle = uniform(-0.7, 0.7), half = uniform(0.18, 0.35);  // of the height
    // angle is measured from the vertical, and half is a share of the height. dx is scaled by
    // height over width, so the line is 2*half*height pixels long at any aspect: half = 0.25 at
    // 240 rows gives 120 px.
    const double dx = std::sin(angle) * half * height_ / width_, dy = std::cos(angle) * half;
    LineRule line;
    line.name = "line " + std::to_string(l + 1);
    // Only the y ends are clamped, the lower one to at most 0.98 and the upper one to at least
    // 0.02.
    line.from = {cx - dx, std::min(0.98, cy + dy)};
    line.to = {cx + dx, std::max(0.02, cy - dy)};
    const double way = uniform(0, 1);
    // Half of the lines count both ways; a quarter each count only left to right or only right to
    // left.
    line.direction =
        way < 0.5 ? Crossing::Both : (way < 0.75 ? Crossing::LeftToRight : Crossing::RightToLeft);
    rules_.lines.push_back(line);
  }
}

void FamilyScene::draw_plants() {
  // Foliage scenes get two to four bushes swaying up to 25 px; other scenes get one bush a quarter
  // of the time, swaying up to 8 px.
  int32_t count = family_ == SceneFamily::Foliage ? integer(2, 4) : (chance(0.25) ? 1 : 0);
  const double most = family_ == SceneFamily::Foliage ? 25 : 8;
  for (int32_t k = 0; k < count; ++k) {
    Plant p;
    p.rx = uniform(0.04, 0.11) * width_;
    p.ry = uniform(0.06, 0.15) * height_;
    if (k == 0 && family_ == SceneFamily::Foliage) {
      // The first one stands in a region, where its sway tempts the rules.
      const RegionRule &region = rules_.regions[integer(0, int32_t(rules_.regions.size()) - 1)];
      double x = 0, y = 0;
      // The mean of the four corners rather than the area centroid. The bush centre is raised 0.6
      // ry above it, so its foot sits 0.4 ry below that point.
      for (const NormPoint &q : region.points) {
        x += q.x / region.points.size();
        y += q.y / region.points.size();
      }
      p.cx = x * width_;
      p.cy = y * height_ - p.ry * 0.6;
    } else {
      p.cx = uniform(0.1, 0.9) * width_;
      p.cy = uniform(0.3, 0.85) * height_;
    }
    p.amplitude = uniform(2, most);
    p.hz = uniform(0.2, 1.5);
    p.phase = uniform(0, 2 * kPi);
    p.light = {uniform(70, 120), uniform(120, 170), uniform(40, 80)};
    p.dark = {uniform(20, 50), uniform(60, 100), uniform(15, 40)};
    p.leaf = uniform(2, 5);
    // parameters_.sway records the largest amplitude of any bush, 0 when there is none.
    parameters_.sway = std::max(parameters_.sway, p.amplitude);
    plants_.push_back(p);
  }
  parameters_.plants = count;
}

void FamilyScene::draw_light() {
  switch (family_) {
    case SceneFamily::Night:
      // Night dims the whole scene to 0.45..0.7 of full gain and raises the noise to 5..14.
      base_gain_ = uniform(0.45, 0.7);
      parameters_.noise = uniform(5, 14);
      break;
    default:
      parameters_.noise = chance(0.15) ? uniform(4, 8) : uniform(0.5, 3.5);
      break;
  }
  // The gain drifts linearly by this share over the scene, up to ±20% for Light and ±6% otherwise.
  drift_ = family_ == SceneFamily::Light ? uniform(-0.2, 0.2) : uniform(-0.06, 0.06);
  // The Light branch draws no chance, so other families spend one extra draw here; the same holds
  // for the Shadow test below.
  if (family_ == SceneFamily::Light)
    parameters_.shake = uniform(0.5, 2.0);
  else if (chance(0.15))
    parameters_.shake = uniform(0.2, 1.0);
  if (family_ == SceneFamily::Shadow)
    parameters_.shadow = uniform(0.1, 0.8);
  else if (chance(0.35))
    parameters_.shadow = uniform(0.45, 0.8);
  const double angle = uniform(0, 2 * kPi), length = uniform(0.3, 1.1);
  shadow_dx_ = std::cos(angle) * length;
  // The shadow offset is measured per unit of person height and is shared by everyone. Its y is
  // flattened to 0.35 so the shadow lies on the ground.
  shadow_dy_ = 0.35 * std::sin(angle) * length;
}

FamilyScene::Rgb FamilyScene::clothing(const Rgb &ground, double contrast) {
  // When the ground is bright (luma above 128) the shift is darker, otherwise lighter, in three
  // draws of four; in the fourth it goes the other way. Example: luma 150 and contrast 40 mostly
  // give -40 per channel, plus ±20 jitter.
  const double sign = luma(ground.r, ground.g, ground.b) > 128 ? -1 : 1;
  const double shift = (chance(0.75) ? sign : -sign) * contrast;
  Rgb c{ground.r + shift + uniform(-0.5, 0.5) * contrast,
        ground.g + shift + uniform(-0.5, 0.5) * contrast,
        ground.b + shift + uniform(-0.5, 0.5) * contrast};
  for (double *v : {&c.r, &c.g, &c.b}) *v = std::clamp(*v, 5.0, 250.0);
  return c;
}

double FamilyScene::height_at(double size, double feet) const {
  // A simple perspective: feet on the top row give 0.45 of size and feet on the bottom row give
  // full size. Size 60 with the feet at mid height gives 60 * 0.725 = 43.5 px.
  return size * (0.45 + 0.55 * std::clamp(feet / height_, 0.0, 1.0));
}

// Keys of a walk that starts out of view at `start` seconds, passes one or
// two places inside (pausing at some), and leaves the picture.
std::vector<FamilyScene::Key> FamilyScene::draw_walk(double start, double size) {
  // Side 0 is just past the left edge, side 1 just past the right, each by the person's width at
  // that row. Side 2 is below the bottom, far enough that the whole figure is hidden.
  auto edge_point = [&](int32_t side, double *x, double *y) {
    *y = uniform(0.4, 0.95) * height_;
    const double h = height_at(size, *y);
    if (side == 0)
      *x = -kWidthShare * h;
    else if (side == 1)
      *x = width_ + kWidthShare * h;
    else {
      *x = uniform(0.15, 0.85) * width_;
      *y = height_ + size;
    }
  };
  // Four walks in five enter from the left or right; a walk from below always leaves left or
  // right, otherwise it mostly leaves by the opposite side.
  const int32_t from = chance(0.8) ? integer(0, 1) : 2;
  int32_t to = from == 2 ? integer(0, 1) : (chance(0.8) ? 1 - from : 2);
  std::vector<Key> keys;
  double x, y;
  edge_point(from, &x, &y);
  keys.push_back({start, x, y});
  const double speed = uniform(0.6, 1.8);  // metres per second
  auto go = [&](double nx, double ny) {
    const Key &last = keys.back();
    // Pixels per metre at the mean feet row of the leg. Size 60 at mid height gives 43.5/1.7 ≈
    // 25.6 px/m; at 1.2 m/s a 100 px leg takes about 3.3 s.
    const double metres_px = height_at(size, (last.y + ny) / 2) / kPersonMetres;
    const double seconds = std::hypot(nx - last.x, ny - last.y) / (speed * metres_px);
    keys.push_back({last.t + seconds, nx, ny});
  };
  for (int32_t k = integer(1, 2); k > 0; --k) {
    go(uniform(0.15, 0.85) * width_, uniform(0.4, 0.95) * height_);
    // A pause repeats the last position at a later time, so the person stands still for 0.8..4 s.
    if (chance(0.3))
      keys.push_back({keys.back().t + uniform(0.8, 4), keys.back().x, keys.back().y});
  }
  edge_point(to, &x, &y);
  go(x, y);
  return keys;
}

FamilyScene::Person FamilyScene::draw_person(const std::string &name) {
  Person p;
  p.name = name;
  p.size = uniform(0.2, 0.34) * height_;
  // Night keeps contrast at 35 or more; elsewhere a quarter of people get a low 20..35.
  const double contrast = family_ == SceneFamily::Night
                              ? uniform(35, 90)
                              : (chance(0.25) ? uniform(20, 35) : uniform(40, 120));
  p.shirt = clothing(ground_, contrast);
  p.trousers = clothing(ground_, contrast * uniform(0.7, 1.3));
  const double skin = uniform(110, 225);
  p.skin = {skin, skin * 0.8, skin * 0.66};
  // Radians of leg swing per pixel walked. Size 60 is 18 px wide, so 0.35/18 ≈ 0.019 rad/px, one
  // full swing every ≈ 320 px; larger people swing more slowly per pixel.
  p.stride = uniform(0.25, 0.45) / (p.size * kWidthShare);
  return p;
}

void FamilyScene::draw_people() {
  // The first person starts after at least 3 s or 25 frames' time, whichever is longer, plus 0..2
  // s. At 100 ms per frame, 2.5 s loses to 3 s.
  const double first = std::max(3.0, 25 * interval_ms_ / 1000.0) + uniform(0, 2);
  auto name = [&]() { return "person " + std::to_string(people_.size() + 1); };
  auto walker = [&](double start) {
    Person p = draw_person(name());
    p.path = draw_walk(start, p.size);
    people_.push_back(p);
    return people_.size() - 1;
  };
  double t = first;
  switch (family_) {
    case SceneFamily::Crowd: {
      // A group that walks together, and someone who passes it.
      Person lead = draw_person(name());
      lead.path = draw_walk(t, lead.size);
      // Drops each key that repeats the position before it. The pauses vanish, and their time is
      // spread over the next leg, so the group walks on slowly instead of stopping.
      lead.path.erase(
          std::unique(lead.path.begin(), lead.path.end(),
                      [](const Key &a, const Key &b) { return a.x == b.x && a.y == b.y; }),
          lead.path.end());
      people_.push_back(lead);
      const bool in_file = chance(0.5);
      const double dir = lead.path[1].x > lead.path[0].x ? 1 : -1;
      for (int32_t k = integer(1, 2); k >= 1; --k) {
        Person other = draw_person(name());
        other.size = lead.size * uniform(0.9, 1.1);
        other.path = lead.path;
        const double w = kWidthShare * lead.size;
        // In file, follower k trails the lead by k widths plus a gap of 2..8 px scaled by k.
        // Otherwise followers walk k * 5..12 px lower with little sideways offset.
        const double dx = in_file ? -dir * k * (w + uniform(2, 8)) : uniform(-4, 4);
        const double dy = in_file ? uniform(-3, 3) : k * uniform(5, 12);
        for (Key &key : other.path) {
          key.x += dx;
          key.y += dy;
        }
        people_.push_back(other);
      }
      // The passer walks the lead's mean row in the opposite direction and is timed to reach mx at
      // the midpoint of the lead's walk. It never starts before half of the first start time.
      const double meet = (lead.path.front().t + lead.path.back().t) / 2;
      Person passer = draw_person(name());
      const double mx = (lead.path.front().x + lead.path.back().x) / 2;
      const double my =
          std::clamp((lead.path.front().y + lead.path.back().y) / 2 + uniform(-10, 10),
                     0.4 * height_, 0.95 * height_);
      const double sx = dir > 0 ? width_ + passer.size * kWidthShare : -passer.size * kWidthShare;
      const double ex = dir > 0 ? -passer.size * kWidthShare : width_ + passer.size * kWidthShare;
      const double px_per_s = uniform(0.6, 1.8) * height_at(passer.size, my) / kPersonMetres;
      const double t0 = std::max(0.5 * first, meet - std::fabs(mx - sx) / px_per_s);
      passer.path = {{t0, sx, my}, {t0 + std::fabs(ex - sx) / px_per_s, ex, my}};
      people_.push_back(passer);
      break;
    }
    case SceneFamily::StartUp: {
      // People standing in view at the start, outside every region, who
      // then walk off; perhaps someone who comes later.
      PixelRules pixels;
      std::string error;
      to_pixels(rules_, width_, height_, &pixels, &error);
      for (int32_t k = integer(1, 2); k > 0; --k) {
        Person p = draw_person(name());
        double x = 0, y = 0;
        // Up to 30 tries at a spot whose small box, 3 px wide and 10 tall above the feet, is
        // inside no region; if every try fails, the last spot is kept.
        for (int32_t tries = 0; tries < 30; ++tries) {
          x = uniform(0.15, 0.85) * width_;
          y = uniform(0.4, 0.95) * height_;
          const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
          bool inside = false;
          for (const PixelRegion &r : pixels.regions)
            inside =
                inside || is_obj_inside(xi - 1, yi - 10, xi + 1, yi, r.anchor, r.segments.data(),
                                        static_cast<int32_t>(r.segments.size() / 4)) != 0;
          if (!inside) break;
        }
        const double leave = uniform(0.5, 4);
        // Only two things of this walk are used: its exit point and the speed of its first leg.
        std::vector<Key> out = draw_walk(leave, p.size);
        p.path = {{0, x, y}, {leave, x, y}};
        const double speed = std::hypot(out[1].x - out[0].x, out[1].y - out[0].y) /
                             std::max(0.1, out[1].t - out[0].t);
        const Key &exit = out.back();
        p.path.push_back({leave + std::hypot(exit.x - x, exit.y - y) / speed, exit.x, exit.y});
        people_.push_back(p);
      }
      if (chance(0.6)) walker(t + uniform(0, 4));
      break;
    }
    default: {
      // Night and Light scenes have one or two people, others one to three, each starting 0..6 s
      // after the one before, so starts may coincide.
      const int32_t count = family_ == SceneFamily::Night || family_ == SceneFamily::Light
                                ? integer(1, 2)
                                : integer(1, 3);
      for (int32_t k = 0; k < count; ++k) {
        walker(t);
        t += uniform(0, 6);
      }
      break;
    }
  }
  // The scene ends a little after the last person leaves; someone may walk
  // in and stop for good near its end (shorter than anyone is held).
  double end = 0;
  for (const Person &p : people_) end = std::max(end, p.path.back().t);
  end += kTailSeconds;
  // A late arrival comes in, stops at its first place and holds still for 2..4 s.
  if (chance(family_ == SceneFamily::Walk ? 0.3 : 0.1)) {
    Person p = draw_person(name());
    std::vector<Key> walk = draw_walk(0, p.size);
    walk.resize(2);  // in, to the first place, and no further
    // Arrival falls within the last two seconds but never sooner than the first start plus the
    // entry leg: first 3.5 s and an entry leg of 4 s give at least 7.5 s.
    const double arrive = std::max(first + walk[1].t, end - uniform(0, 2));
    const double shift = arrive - walk[1].t;
    for (Key &key : walk) key.t += shift;
    const double stay = uniform(2, 4);
    walk.push_back({arrive + stay, walk[1].x, walk[1].y});
    p.path = walk;
    people_.push_back(p);
    end = std::max(end, arrive + stay);
  }
  // Frames 0..n-1 at interval_ms_ each: end 20.3 s at 137 ms gives ceil(148.2) + 1 = 150 frames,
  // the last at 20.41 s.
  frame_count_ = static_cast<int32_t>(std::ceil(end * 1000.0 / interval_ms_)) + 1;
  if (family_ == SceneFamily::Light) draw_light_steps(first, end);
}

void FamilyScene::draw_light_steps(double from, double to) {
  // One to three sudden changes of light between the first start and the end, each dimming to
  // 0.6..0.85 or brightening to 1.15..1.4 from its time on.
  for (int32_t k = integer(1, 3); k > 0; --k) {
    const double factor = chance(0.5) ? uniform(0.6, 0.85) : uniform(1.15, 1.4);
    steps_.push_back({uniform(from, to), factor});
  }
  std::sort(steps_.begin(), steps_.end());
  parameters_.light_steps = static_cast<int32_t>(steps_.size());
}

FamilyScene::Pose FamilyScene::pose(const Person &person, double t) const {
  Pose p;
  const std::vector<Key> &path = person.path;
  // Absent before the first key and after the last; the path needs at least two keys.
  if (t < path.front().t || t > path.back().t) return p;
  size_t k = 1;
  while (k + 1 < path.size() && path[k].t < t) ++k;
  const Key &a = path[k - 1];
  const Key &b = path[k];
  // A leg of zero duration puts the person at its end.
  const double f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 1.0;
  p.x = a.x + (b.x - a.x) * f;
  p.y = a.y + (b.y - a.y) * f;
  for (size_t j = 1; j < k; ++j)
    p.walked += std::hypot(path[j].x - path[j - 1].x, path[j].y - path[j - 1].y);
  // walked counts path length, so the legs stop swinging during a pause.
  p.walked += std::hypot(p.x - a.x, p.y - a.y);
  p.present = true;
  return p;
}

// The person's unclipped box (left, top, right, bottom) at time t.
bool FamilyScene::figure(const Person &person, double t, double box[4]) const {
  const Pose p = pose(person, t);
  if (!p.present) return false;
  // The box is 0.3 as wide as it is tall, with the feet at its bottom centre.
  const double h = height_at(person.size, p.y), w = kWidthShare * h;
  box[0] = p.x - w / 2;
  box[1] = p.y - h;
  box[2] = p.x + w / 2;
  box[3] = p.y;
  // The box is written even when false says it misses the picture.
  return box[2] > 0 && box[0] < width_ && box[3] > 0 && box[1] < height_;
}

bool FamilyScene::person_box(int32_t person, int32_t frame, Box *box) const {
  double b[4];
  if (person < 0 || person >= person_count() ||
      !figure(people_[person], frame * interval_ms_ / 1000.0, b))
    return false;
  // Outward rounding, then clipping: (-5.2, 30.4, 12.7, 90) becomes (0, 30, 13, 90).
  Box r{std::max(0, static_cast<int32_t>(std::floor(b[0]))),
        std::max(0, static_cast<int32_t>(std::floor(b[1]))),
        std::min(width_, static_cast<int32_t>(std::ceil(b[2]))),
        std::min(height_, static_cast<int32_t>(std::ceil(b[3])))};
  if (r.left >= r.right || r.top >= r.bottom) return false;
  *box = r;
  return true;
}

double FamilyScene::gain(double t) const {
  // The span is at least 1 s. With base 0.6 and drift 0.1, halfway through gives 0.6 * 1.05 =
  // 0.63, times every step already passed.
  const double span = std::max(1.0, frame_count_ * interval_ms_ / 1000.0);
  double g = base_gain_ * (1 + drift_ * t / span);
  for (const auto &[when, factor] : steps_)
    if (t >= when) g *= factor;
  return g;
}

void FamilyScene::render(int32_t frame, uint8_t *rgb) const {
  const double t = frame * interval_ms_ / 1000.0;
  // Shake is a fixed offset per frame within ±shake pixels, the same for every pass below.
  const double ox = parameters_.shake * hash_unit(frame, 1, 0x5ac, seed_),
               oy = parameters_.shake * hash_unit(frame, 2, 0x5ac, seed_);
  // What is in view now: people (farther first), their shadows, the plants.
  struct Figure {
    const Person *person;
    double box[4];
    double swing;
  };
  std::vector<Figure> figures;
  std::vector<Ellipse> shadows;
  for (const Person &person : people_) {
    Figure f{&person, {}, 0};
    if (!figure(person, t, f.box)) continue;
    f.swing = std::sin(pose(person, t).walked * person.stride);
    figures.push_back(f);
    // The shadow is centred half its length past the feet along the shared offset. Its semi-axes
    // are at least 0.6 and exactly 0.55 of the figure width.
    if (parameters_.shadow < 1) {
      const double h = f.box[3] - f.box[1], w = f.box[2] - f.box[0];
      const double len = std::hypot(shadow_dx_, shadow_dy_) * h;
      const double ax = shadow_dx_ * h / std::max(1e-6, len),
                   ay = shadow_dy_ * h / std::max(1e-6, len);
      shadows.push_back({(f.box[0] + f.box[2]) / 2 + shadow_dx_ * h / 2,
                         f.box[3] + shadow_dy_ * h / 2, ax, ay, std::max(len / 2, 0.6 * w),
                         0.55 * w});
    }
  }
  // By feet row, so lower, nearer people are painted later, on top.
  std::sort(figures.begin(), figures.end(),
            [](const Figure &a, const Figure &b) { return a.box[3] < b.box[3]; });
  std::vector<double> sway;
  // A base sway plus a weaker harmonic at 2.3 times its frequency; |sway| never exceeds amplitude.
  for (const Plant &p : plants_)
    sway.push_back(p.amplitude * (0.75 * std::sin(2 * kPi * p.hz * t + p.phase) +
                                  0.25 * std::sin(2 * kPi * 2.3 * p.hz * t + 2 * p.phase)));
  const double g = gain(t);
  const int32_t ww = width_ + 2 * kMargin, wh = height_ + 2 * kMargin;
  const size_t pixels = static_cast<size_t>(width_) * height_;
  std::vector<float> picture(pixels * 3);
  // Each pass visits the pixels whose world point (x + 0.5 + ox, y + 0.5 + oy)
  // may hold what it draws; the ground between its pixels when the camera
  // is off its place.
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      float *c = &picture[(static_cast<size_t>(y) * width_ + x) * 3];
      const double gx = x + ox + kMargin, gy = y + oy + kMargin;
      // Clamped to ww - 2 and wh - 2 so the right and lower neighbours used for bilinear sampling
      // stay inside world_.
      const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(gx)), 0, ww - 2);
      const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(gy)), 0, wh - 2);
      const float fx = static_cast<float>(std::clamp(gx - x0, 0.0, 1.0)),
                  fy = static_cast<float>(std::clamp(gy - y0, 0.0, 1.0));
      const float *p00 = &world_[(static_cast<size_t>(y0) * ww + x0) * 3];
      const float *p10 = p00 + 3, *p01 = p00 + static_cast<size_t>(ww) * 3, *p11 = p01 + 3;
      for (int k = 0; k < 3; ++k)
        c[k] =
            (p00[k] * (1 - fx) + p10[k] * fx) * (1 - fy) + (p01[k] * (1 - fx) + p11[k] * fx) * fy;
    }
  // Turns a box in picture coordinates into the pixels whose shaken centres may fall in it,
  // widened by 1 px and clipped; draw gets each centre in picture coordinates.
  auto visit = [&](double l, double t, double r, double b, auto &&draw) {
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(l - ox - 1)));
    const int32_t x1 = std::min(width_, static_cast<int32_t>(std::ceil(r - ox + 1)));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(t - oy - 1)));
    const int32_t y1 = std::min(height_, static_cast<int32_t>(std::ceil(b - oy + 1)));
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x)
        draw(x + 0.5 + ox, y + 0.5 + oy, &picture[(static_cast<size_t>(y) * width_ + x) * 3]);
  };
  // Marks pixels already darkened, so overlapping shadows darken a pixel only once.
  std::vector<uint8_t> shaded(pixels, 0);
  for (const Ellipse &e : shadows) {
    const double reach = std::max(e.a, e.b);
    visit(e.cx - reach, e.cy - reach, e.cx + reach, e.cy + reach,
          [&](double wx, double wy, float *c) {
            // The pixel index, recovered from the channel pointer.
            uint8_t &done = shaded[(c - picture.data()) / 3];
            if (done || !e.contains(wx, wy)) return;
            done = 1;
            for (int k = 0; k < 3; ++k) c[k] *= static_cast<float>(parameters_.shadow);
          });
  }
  // Bushes are painted over shadows, and people over bushes.
  for (size_t k = 0; k < plants_.size(); ++k) {
    const Plant &p = plants_[k];
    const double reach = p.rx + std::fabs(sway[k]);
    visit(
        p.cx - reach, p.cy - p.ry, p.cx + reach, p.cy + p.ry, [&](double wx, double wy, float *c) {
          // The shear grows from none at the foot to the full sway at the top, so the bush bends
          // rather than slides.
          const double lift = (p.cy + p.ry - wy) / (2 * p.ry);  // 0 at the foot, 1 at the top
          const double sx = wx - sway[k] * lift;
          const double dx = (sx - p.cx) / p.rx, dy = (wy - p.cy) / p.ry;
          if (dx * dx + dy * dy > 1.0) return;
          // Leaf cells are keyed on the sheared x, so the leaves move with the bush; the +1000
          // keeps the cell index positive for moderately negative x before the cast.
          const bool light = hash_unit(static_cast<uint32_t>(std::floor(sx / p.leaf) + 1000),
                                       static_cast<uint32_t>(wy / p.leaf), 0x1eaf + k, seed_) > 0.1;
          const Rgb &leaf = light ? p.light : p.dark;
          c[0] = static_cast<float>(leaf.r);
          c[1] = static_cast<float>(leaf.g);
          c[2] = static_cast<float>(leaf.b);
        });
  }
  for (const Figure &f : figures) {
    const double w = f.box[2] - f.box[0], h = f.box[3] - f.box[1];
    visit(f.box[0], f.box[1], f.box[2], f.box[3], [&](double wx, double wy, float *c) {
      // visit widened the box by a pixel, so centres outside the true box are skipped.
      if (wx < f.box[0] || wx >= f.box[2] || wy < f.box[1] || wy >= f.box[3]) return;
      const double u = (wx - f.box[0]) / w, v = (wy - f.box[1]) / h;
      const Rgb *colour = nullptr;
      // The head is a circle of radius 0.085 h in the top 17%, the shirt spans rows 0.17..0.56,
      // and below it two legs centred at 0.3 and 0.7 of the width. The legs swing apart by up to
      // 0.12 of the width at the feet; pixels between the parts keep what lay beneath.
      if (v < 0.17) {
        const double dx = (u - 0.5) * w, dy = (v - 0.085) * h, r = 0.085 * h;
        if (dx * dx + dy * dy <= r * r) colour = &f.person->skin;
      } else if (v < 0.56) {
        if (u > 0.05 && u < 0.95) colour = &f.person->shirt;
      } else {
        const double reach = f.swing * 0.12 * (v - 0.56) / 0.44;
        if (std::fabs(u - (0.3 + reach)) < 0.17 || std::fabs(u - (0.7 - reach)) < 0.17)
          colour = &f.person->trousers;
      }
      if (!colour) return;
      c[0] = static_cast<float>(colour->r);
      c[1] = static_cast<float>(colour->g);
      c[2] = static_cast<float>(colour->b);
    });
  }
  // The light and the sensor's noise: a stretch of the scene's noise table
  // that starts at a place drawn for the frame.
  const float *noise = noise_.data();
  // The starting place is anywhere in 0..2*kNoiseMask, and masking wraps it, so each frame reads
  // its own stretch of the table.
  const size_t start = static_cast<size_t>((hash_unit(frame, 3, 0x9015e, seed_) + 1) * kNoiseMask);
  const float gf = static_cast<float>(g);
  for (size_t i = 0; i < pixels; ++i) {
    // One shared grey value per pixel, at half strength, is read from past the colour entries and
    // added to all three channels.
    const float shared = 0.5f * noise[(start + 3 * pixels + i) & kNoiseMask];
    for (size_t k = 0; k < 3; ++k)
      rgb[i * 3 + k] = clamp_byte(picture[i * 3 + k] * gf +
                                  0.85f * noise[(start + i * 3 + k) & kNoiseMask] + shared);
  }
}

void FamilyScene::compute_truth() {
  // zonetest's geometry on the true boxes, as the rules define it. What
  // lasts less than kSettleSeconds (an anchor grazing a border, a step back
  // over a line) did not happen.
  PixelRules pixels;
  std::string error;
  // If the rules fail to convert, the scene has no truth events.
  if (!to_pixels(rules_, width_, height_, &pixels, &error)) return;
  const int32_t settle =
      std::max(2, static_cast<int32_t>(std::lround(kSettleSeconds * 1000 / interval_ms_)));
  for (int32_t person = 0; person < person_count(); ++person) {
    const std::string &who = people_[person].name;
    std::vector<Box> boxes(frame_count_);
    std::vector<bool> present(frame_count_);
    for (int32_t f = 0; f < frame_count_; ++f) present[f] = person_box(person, f, &boxes[f]);
    for (const PixelRegion &region : pixels.regions) {
      // Out of view counts as outside.
      std::vector<bool> raw(frame_count_);
      for (int32_t f = 0; f < frame_count_; ++f)
        raw[f] = present[f] && is_obj_inside(boxes[f].left, boxes[f].top, boxes[f].right,
                                             boxes[f].bottom, region.anchor, region.segments.data(),
                                             static_cast<int32_t>(region.segments.size() / 4));
      // Frame 0 sets the starting state without raising an event.
      bool inside = raw[0];  // in the first frame it is where it stands
      for (int32_t f = 1; f < frame_count_; ++f) {
        if (raw[f] == inside) continue;
        int32_t held = 0;
        while (f + held < frame_count_ && raw[f + held] != inside && held < settle) ++held;
        // A change counts only if it holds for settle frames, or until the last frame; the event
        // is dated to its first frame. With settle 3, inside for frames 2 and 3 and outside again
        // at 4 raises nothing.
        if (held < settle && f + held < frame_count_) continue;
        inside = raw[f];
        truth_.push_back({inside ? EventKind::ObjectEntered : EventKind::ObjectLeft, f, region.name,
                          Crossing::Both, who});
      }
    }
    for (const PixelLine &line : pixels.lines) {
      struct Cross {
        int32_t frame;
        Crossing way;
      };
      std::vector<Cross> raw;
      for (int32_t f = 1; f < frame_count_; ++f) {
        if (!present[f] || !present[f - 1]) continue;
        const Box &a = boxes[f - 1], &b = boxes[f];
        // Both directions are tested for every pair of consecutive frames in which the person is
        // in view.
        for (Crossing way : {Crossing::LeftToRight, Crossing::RightToLeft})
          if (did_obj_cross(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom,
                            line.x0, line.y0, line.x1, line.y1, line.anchor,
                            static_cast<int32_t>(way)))
            raw.push_back({f, way});
      }
      // A crossing undone within the settling time cancels with its undoing.
      std::vector<bool> gone(raw.size(), false);
      // Scanned left to right, so each crossing pairs with at most one neighbour: with settle 3,
      // left-to-right at frame 10 and right-to-left at 11 both vanish, while 10 and 15 both stay.
      for (size_t k = 0; k + 1 < raw.size(); ++k)
        if (!gone[k] && raw[k + 1].way != raw[k].way && raw[k + 1].frame - raw[k].frame < settle)
          gone[k] = gone[k + 1] = true;
      for (size_t k = 0; k < raw.size(); ++k)
        if (!gone[k] && (line.direction == static_cast<int32_t>(Crossing::Both) ||
                         line.direction == static_cast<int32_t>(raw[k].way)))
          truth_.push_back({EventKind::LineCrossed, raw[k].frame, line.name, raw[k].way, who});
    }
  }
  // Stable, so events in the same frame keep their person and rule order.
  std::stable_sort(truth_.begin(), truth_.end(),
                   [](const TruthEvent &a, const TruthEvent &b) { return a.frame < b.frame; });
}

}  // namespace framewatch
