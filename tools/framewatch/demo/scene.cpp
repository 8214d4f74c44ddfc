#include "demo/scene.h"

#include <algorithm>
#include <cmath>

namespace framewatch {
namespace {

struct Rgb {
  double r, g, b;
};

constexpr double kWalkerWidth = 0.056;  // of the picture width
constexpr double kWalkerHeight = 0.19;  // of the picture height
constexpr double kOffLeft = -0.07;      // a left edge just out of view
constexpr int32_t kTailFrames = 8;      // empty frames after the last person leaves

// Clothing: skin, shirt, trousers.
struct Look {
  Rgb skin, shirt, trousers;
};
constexpr Look kLooks[] = {
    {{215, 175, 145}, {190, 50, 45}, {40, 50, 95}},      // 0 red shirt, navy trousers
    {{200, 160, 130}, {50, 150, 70}, {60, 60, 65}},      // 1 green shirt, dark grey trousers
    {{190, 150, 120}, {50, 80, 170}, {95, 75, 55}},      // 2 blue shirt, brown trousers
    {{225, 185, 160}, {210, 190, 60}, {30, 30, 35}},     // 3 yellow shirt, black trousers
    {{185, 150, 132}, {128, 124, 118}, {100, 100, 98}},  // 4 close to the floor: low contrast
    {{150, 110, 90}, {45, 45, 50}, {35, 35, 40}},        // 5 dark clothing
};

// The floor's base colour, before texture.
constexpr Rgb kFloor{152, 147, 136};
constexpr Rgb kLeafLight{95, 150, 60}, kLeafDark{35, 85, 30};

uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

struct Figure {
  int32_t left, top, right, bottom;  // unclipped pixel box
};

Figure figure_box(double left, double feet, int32_t width, int32_t height) {
  int32_t w = std::max(3, static_cast<int32_t>(std::lround(kWalkerWidth * width)));
  int32_t h = std::max(6, static_cast<int32_t>(std::lround(kWalkerHeight * height)));
  int32_t l = static_cast<int32_t>(std::lround(left));
  int32_t b = static_cast<int32_t>(std::lround(feet));
  return {l, b - h, l + w, b};
}

bool clip(const Figure &f, int32_t width, int32_t height, Box *box) {
  Box b{std::max(0, f.left), std::max(0, f.top), std::min(width, f.right),
        std::min(height, f.bottom)};
  if (b.left >= b.right || b.top >= b.bottom) return false;
  *box = b;
  return true;
}

// Colour of a figure's pixel (x, y) relative to its box, or false outside it.
bool figure_pixel(const Figure &f, const Look &look, int32_t x, int32_t y, Rgb *colour) {
  double w = f.right - f.left, h = f.bottom - f.top;
  double fx = x - f.left + 0.5, fy = y - f.top + 0.5;
  double head = w * 0.36;  // head radius
  if (fy < 2 * head) {
    double dx = fx - w / 2, dy = fy - head;
    if (dx * dx + dy * dy > head * head) return false;
    *colour = look.skin;
    return true;
  }
  if (fy < 0.58 * h) {
    *colour = look.shirt;
    return true;
  }
  if (fx > 0.4 * w && fx < 0.6 * w && fy > 0.62 * h) return false;  // between the legs
  *colour = look.trousers;
  return true;
}

RegionRule rect_region(const char *name, double l, double t, double r, double b) {
  return {name, {{l, t}, {r, t}, {r, b}, {l, b}}, Anchor::Bottom};
}

// A vertical line at x from y0 (bottom) up to y1 (top): left-to-right counts rightward moves.
LineRule vertical_line(const char *name, double x, double y0, double y1, Crossing direction) {
  return {name, {x, y0}, {x, y1}, direction, Anchor::Center};
}

// Frames a walk from `from` to `to` takes at `speed` picture widths per frame.
int32_t walk_frames(double from, double to, double speed) {
  return static_cast<int32_t>(std::ceil(std::fabs(to - from) / speed));
}

}  // namespace

namespace {

uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

}  // namespace

double hash_unit(uint32_t a, uint32_t b, uint32_t c, uint32_t seed) {
  uint32_t h = mix(a * 0x9e3779b1U ^ mix(b * 0x85ebca77U ^ mix(c * 0xc2b2ae3dU ^ seed)));
  return (h & 0xffff) / 32767.5 - 1.0;
}

const char *scene_kind_name(SceneKind kind) {
  switch (kind) {
    case SceneKind::Demo:
      return "demo";
    case SceneKind::StartUp:
      return "start-up";
    case SceneKind::Foliage:
      return "foliage";
    case SceneKind::DarkShadow:
      return "dark-shadow";
    case SceneKind::Passing:
      return "passing";
    case SceneKind::Group:
      return "group";
    case SceneKind::LowContrast:
      return "low-contrast";
  }
  return "unknown";
}

const std::vector<SceneKind> &all_scene_kinds() {
  static const std::vector<SceneKind> kinds = {
      SceneKind::Demo,    SceneKind::StartUp, SceneKind::Foliage,    SceneKind::DarkShadow,
      SceneKind::Passing, SceneKind::Group,   SceneKind::LowContrast};
  return kinds;
}

Scene::Scene(SceneSettings settings) : settings_(settings) {
  if (settings_.kind == SceneKind::Demo)
    build_demo();
  else
    build_kind();
  const int32_t w = settings_.width, h = settings_.height;
  background_.resize(static_cast<size_t>(w) * h * 3);
  const double tile = std::max(8.0, w / 8.0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double wave =
          14 * std::sin(x * 0.045 + 0.7) * std::sin(y * 0.06 + 0.3) + 10 * (y / double(h));
      double grout = (std::fmod(x, tile) < 1.5 || std::fmod(y, tile * 0.75) < 1.5) ? -22 : 0;
      double grain = 6 * hash_unit(x, y, 0xbeef, settings_.seed);
      double v = wave + grout + grain;
      uint8_t *p = &background_[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = clamp_byte(kFloor.r + v);
      p[1] = clamp_byte(kFloor.g + v);
      p[2] = clamp_byte(kFloor.b + v);
    }
  }
  int32_t last = 0;
  for (int32_t walker = 0; walker < walker_count(); ++walker)
    for (int32_t frame = 0; frame <= walkers_[walker].path.back().frame; ++frame)
      if (pose(walker, frame).present) last = std::max(last, frame);
  frame_count_ = last + 1 + kTailFrames;
  compute_truth();
}

void Scene::build_demo() {
  // Walker A walks into the region from the left, stands, walks back out;
  // walker B crosses the whole picture left to right, higher up, with a
  // shadow at their feet.
  constexpr double kSpeedA = 0.0094, kSpeedB = 0.0156, kStopA = 0.20;
  constexpr int32_t kStartA = 12, kStartB = 30, kStand = 16;
  constexpr double kOut = -kWalkerWidth;  // just out of view: the scene keeps its 106 frames
  const int32_t in = walk_frames(kOut, kStopA, kSpeedA);
  Walker a{"walker A",
           {{kStartA, kOut, 0.82},
            {kStartA + in, kStopA, 0.82},
            {kStartA + in + kStand, kStopA, 0.82},
            {kStartA + 2 * in + kStand, kOut, 0.82}},
           0};
  Walker b{"walker B",
           {{kStartB, kOut, 0.45}, {kStartB + walk_frames(kOut, 1.0, kSpeedB), 1.0, 0.45}},
           1};
  b.shadow = 0.82;
  b.shadow_dx = 0.035;
  b.shadow_rx = 0.06;
  b.shadow_ry = 0.022;
  walkers_ = {a, b};
  dimming_ = 0.10;
  rules_.min_area = 0.002;
  rules_.regions.push_back(rect_region("bench", 0.12, 0.55, 0.42, 0.95));
  rules_.lines.push_back(
      {"gate", {0.68, 0.62}, {0.68, 0.05}, Crossing::LeftToRight, Anchor::Center});
}

void Scene::build_kind() {
  constexpr double kSpeed = 0.011;  // picture widths per frame, an easy walk
  auto walk = [&](int32_t start, double from, double to, double feet) {
    return std::vector<Key>{{start, from, feet}, {start + walk_frames(from, to, kSpeed), to, feet}};
  };
  dimming_ = 0.05;
  noise_ = 3.0;
  rules_.min_area = 0.002;
  switch (settings_.kind) {
    case SceneKind::Demo:
      break;
    case SceneKind::StartUp: {
      // A and B stand in view when the camera starts; C comes later and walks
      // over the place where A stood.
      Walker a{"walker A", {{0, 0.10, 0.80}, {4, 0.10, 0.80}}, 2};
      a.path.push_back({4 + walk_frames(0.10, 1.0, kSpeed), 1.0, 0.80});
      Walker b{"walker B", {{0, 0.78, 0.50}, {20, 0.78, 0.50}}, 0};
      b.path.push_back({20 + walk_frames(0.78, kOffLeft, kSpeed), kOffLeft, 0.50});
      Walker c{"walker C", walk(50, kOffLeft, 0.72, 0.82), 3};
      int32_t stop = c.path.back().frame;
      c.path.push_back({stop + 14, 0.72, 0.82});
      c.path.push_back({stop + 14 + walk_frames(0.72, 1.0, kSpeed), 1.0, 0.82});
      walkers_ = {a, b, c};
      rules_.regions.push_back(rect_region("corner", 0.10, 0.35, 0.40, 0.62));
      rules_.regions.push_back(rect_region("desk", 0.60, 0.65, 0.90, 0.95));
      rules_.lines.push_back(vertical_line("gate", 0.50, 0.98, 0.60, Crossing::LeftToRight));
      break;
    }
    case SceneKind::Foliage: {
      // The bush sways from the first frame; the person comes once the
      // model has seen it for a few seconds, and walks in front of it.
      foliage_ = {static_cast<int32_t>(0.40 * settings_.width),
                  static_cast<int32_t>(0.45 * settings_.height),
                  static_cast<int32_t>(0.58 * settings_.width),
                  static_cast<int32_t>(0.75 * settings_.height)};
      walkers_ = {Walker{"walker A", walk(24, kOffLeft, 1.0, 0.86), 2},
                  Walker{"walker B", walk(60, 1.0, kOffLeft, 0.40), 1}};
      rules_.regions.push_back(rect_region("bed", 0.30, 0.50, 0.75, 0.92));
      rules_.lines.push_back(vertical_line("path", 0.85, 0.98, 0.20, Crossing::Both));
      break;
    }
    case SceneKind::DarkShadow: {
      // A walks along the region's top edge and never enters it, but a dark
      // shadow reaches into it; B walks through it with a dark shadow ahead.
      Walker a{"walker A", walk(10, kOffLeft, 1.0, 0.52), 2};
      a.shadow = 0.55;
      a.shadow_dx = 0.06;
      a.shadow_dy = 0.035;
      a.shadow_rx = 0.08;
      a.shadow_ry = 0.04;
      Walker b{"walker B", walk(40, 1.0, kOffLeft, 0.86), 3};
      b.shadow = 0.62;
      b.shadow_dx = -0.05;
      b.shadow_dy = 0.015;
      b.shadow_rx = 0.075;
      b.shadow_ry = 0.03;
      walkers_ = {a, b};
      rules_.regions.push_back(rect_region("lawn", 0.25, 0.56, 0.75, 0.93));
      rules_.lines.push_back(vertical_line("gate", 0.85, 0.98, 0.20, Crossing::Both));
      break;
    }
    case SceneKind::Passing: {
      // A and B walk towards each other, one slightly behind the other, and
      // pass right on the line.
      walkers_ = {Walker{"walker A", walk(5, kOffLeft, 1.0, 0.70), 0},
                  Walker{"walker B", walk(5, 1.0 - kOffLeft - kWalkerWidth, kOffLeft, 0.72), 1}};
      rules_.regions.push_back(rect_region("yard", 0.62, 0.50, 0.85, 0.95));
      rules_.lines.push_back(vertical_line("gate", 0.50, 0.98, 0.20, Crossing::Both));
      break;
    }
    case SceneKind::Group: {
      // Three people in file, a few pixels apart.
      const double step = kWalkerWidth + 0.009;
      walkers_ = {
          Walker{"walker A", walk(5, kOffLeft, 1.0, 0.80), 2},
          Walker{"walker B", walk(5 + walk_frames(0, step, kSpeed), kOffLeft, 1.0, 0.82), 3},
          Walker{"walker C", walk(5 + walk_frames(0, 2 * step, kSpeed), kOffLeft, 1.0, 0.84), 0}};
      rules_.regions.push_back(rect_region("plaza", 0.40, 0.60, 0.70, 0.95));
      rules_.lines.push_back(vertical_line("gate", 0.82, 0.98, 0.20, Crossing::LeftToRight));
      break;
    }
    case SceneKind::LowContrast: {
      walkers_ = {Walker{"walker A", walk(10, kOffLeft, 1.0, 0.78), 4},
                  Walker{"walker B", walk(30, 1.0, kOffLeft, 0.50), 5}};
      rules_.regions.push_back(rect_region("hall", 0.35, 0.55, 0.65, 0.95));
      rules_.lines.push_back(vertical_line("gate", 0.80, 0.98, 0.20, Crossing::Both));
      break;
    }
  }
}

Scene::Pose Scene::pose(int32_t walker, int32_t frame) const {
  Pose p;
  const std::vector<Key> &path = walkers_[walker].path;
  if (frame < path.front().frame || frame > path.back().frame) return p;
  size_t k = 1;
  while (k + 1 < path.size() && path[k].frame < frame) ++k;
  const Key &a = path[k - 1];
  const Key &b = path[k];
  double t = b.frame > a.frame ? double(frame - a.frame) / (b.frame - a.frame) : 1.0;
  p.left = (a.left + (b.left - a.left) * t) * settings_.width;
  p.feet = (a.feet + (b.feet - a.feet) * t) * settings_.height;
  Box box;
  p.present = clip(figure_box(p.left, p.feet, settings_.width, settings_.height), settings_.width,
                   settings_.height, &box);
  return p;
}

double Scene::gain(int32_t frame) const {
  return 1.0 - dimming_ * frame / std::max(1, frame_count_ - 1);
}

bool Scene::walker_box(int32_t walker, int32_t frame, Box *box) const {
  if (walker < 0 || walker >= walker_count()) return false;
  Pose p = pose(walker, frame);
  return p.present && clip(figure_box(p.left, p.feet, settings_.width, settings_.height),
                           settings_.width, settings_.height, box);
}

bool Scene::shadow_shape(int32_t walker, int32_t frame, double *cx, double *cy, double *rx,
                         double *ry) const {
  const Walker &w = walkers_[walker];
  Pose p = pose(walker, frame);
  if (w.shadow <= 0 || !p.present) return false;
  Figure f = figure_box(p.left, p.feet, settings_.width, settings_.height);
  *cx = (f.left + f.right) / 2.0 + w.shadow_dx * settings_.width;
  *cy = f.bottom + w.shadow_dy * settings_.height;
  *rx = w.shadow_rx * settings_.width;
  *ry = w.shadow_ry * settings_.height;
  return true;
}

bool Scene::shadow_box(int32_t walker, int32_t frame, Box *box) const {
  double cx, cy, rx, ry;
  if (!shadow_shape(walker, frame, &cx, &cy, &rx, &ry)) return false;
  Figure s{static_cast<int32_t>(std::floor(cx - rx)), static_cast<int32_t>(std::floor(cy - ry)),
           static_cast<int32_t>(std::ceil(cx + rx)), static_cast<int32_t>(std::ceil(cy + ry))};
  return clip(s, settings_.width, settings_.height, box);
}

bool Scene::shadow_box(int32_t frame, Box *box) const {
  for (int32_t walker = 0; walker < walker_count(); ++walker)
    if (walkers_[walker].shadow > 0) return shadow_box(walker, frame, box);
  return false;
}

bool Scene::foliage_box(Box *box) const {
  if (foliage_.width() <= 0) return false;
  *box = foliage_;
  return true;
}

void Scene::render(int32_t frame, uint8_t *rgb) const {
  const int32_t w = settings_.width, h = settings_.height;
  std::vector<double> shade(static_cast<size_t>(w) * h, 1.0);
  for (int32_t walker = 0; walker < walker_count(); ++walker) {
    Box shadow;
    double cx, cy, rx, ry;
    if (!shadow_box(walker, frame, &shadow) || !shadow_shape(walker, frame, &cx, &cy, &rx, &ry))
      continue;
    for (int32_t y = shadow.top; y < shadow.bottom; ++y)
      for (int32_t x = shadow.left; x < shadow.right; ++x) {
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        if (dx * dx + dy * dy <= 1.0)
          shade[static_cast<size_t>(y) * w + x] = walkers_[walker].shadow;
      }
  }
  std::vector<Figure> figures;
  std::vector<bool> present;
  for (int32_t walker = 0; walker < walker_count(); ++walker) {
    Pose p = pose(walker, frame);
    present.push_back(p.present);
    figures.push_back(figure_box(p.left, p.feet, w, h));
  }
  // The bush: an ellipse of leaves whose pattern sways, more at the top.
  const double bush_cx = (foliage_.left + foliage_.right) / 2.0,
               bush_cy = (foliage_.top + foliage_.bottom) / 2.0;
  const double bush_rx = foliage_.width() / 2.0, bush_ry = foliage_.height() / 2.0;
  const double sway = 2.5 * std::sin(frame * 0.7 + 0.3) + 1.0 * std::sin(frame * 1.9);
  const double g = gain(frame);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      const uint8_t *bg = &background_[i * 3];
      Rgb c{bg[0] * shade[i], bg[1] * shade[i], bg[2] * shade[i]};
      if (foliage_.width() > 0 && y >= foliage_.top && y < foliage_.bottom) {
        double lift =
            (foliage_.bottom - y) / double(foliage_.height());  // 0 at the foot, 1 at the top
        double sx = x + sway * lift;
        double dx = (sx - bush_cx) / bush_rx, dy = (y + 0.5 - bush_cy) / bush_ry;
        if (dx * dx + dy * dy <= 1.0) {
          bool light = hash_unit(static_cast<uint32_t>(std::floor(sx / 3.0) + 1000), y / 3, 0x1eaf,
                                 settings_.seed) > 0.1;
          c = light ? kLeafLight : kLeafDark;
        }
      }
      for (int32_t walker = 0; walker < walker_count(); ++walker) {
        const Figure &f = figures[walker];
        if (present[walker] && x >= f.left && x < f.right && y >= f.top && y < f.bottom)
          figure_pixel(f, kLooks[walkers_[walker].look], x, y, &c);
      }
      double noise[3];
      for (uint32_t k = 0; k < 3; ++k)
        noise[k] = noise_ * hash_unit(x, y, frame * 3 + k, settings_.seed);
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

Rules Scene::rules() const { return rules_; }

void Scene::compute_truth() {
  // Plain geometry on the true boxes, independent of the detector. Regions are
  // rectangles tested at the feet, lines vertical and tested at the centre.
  // A walker already in view in the first frame starts where it stands: it
  // enters nothing in that frame.
  for (int32_t walker = 0; walker < walker_count(); ++walker) {
    const std::string &who = walkers_[walker].name;
    std::vector<bool> was_inside(rules_.regions.size(), false);
    bool seen_before = false;
    double last_cx = 0;
    for (int32_t frame = 0; frame < frame_count_; ++frame) {
      Box b;
      if (!walker_box(walker, frame, &b)) {
        seen_before = false;
        continue;
      }
      // The box's centre pixel (its last pixel is right - 1), a whole pixel.
      const int32_t centre_x = (b.left + b.right - 1) / 2, centre_y = (b.top + b.bottom - 1) / 2;
      double cx = centre_x, cy = centre_y;
      double foot = b.bottom - 1;
      for (size_t r = 0; r < rules_.regions.size(); ++r) {
        const RegionRule &region = rules_.regions[r];
        const double rl = std::lround(region.points[0].x * width()),
                     rr = std::lround(region.points[1].x * width());
        const double rt = std::lround(region.points[0].y * height()),
                     rb = std::lround(region.points[2].y * height());
        bool inside = cx > rl && cx <= rr && foot > rt && foot <= rb;
        if (frame == 0) was_inside[r] = inside;
        if (inside != was_inside[r]) {
          truth_.push_back({inside ? EventKind::ObjectEntered : EventKind::ObjectLeft, frame,
                            region.name, Crossing::Both, who});
          was_inside[r] = inside;
        }
      }
      for (const LineRule &line : rules_.lines) {
        const double lx = std::lround(line.from.x * width());
        const double ly0 = std::lround(std::min(line.from.y, line.to.y) * height());
        const double ly1 = std::lround(std::max(line.from.y, line.to.y) * height());
        if (!seen_before || cy < ly0 || cy > ly1) continue;
        bool rightward = last_cx < lx && cx >= lx, leftward = last_cx > lx && cx <= lx;
        // The line runs upwards (from below to above): its left is the picture's left.
        bool upward = line.from.y > line.to.y;
        Crossing way = rightward == upward ? Crossing::LeftToRight : Crossing::RightToLeft;
        if ((rightward || leftward) && (line.direction == Crossing::Both || line.direction == way))
          truth_.push_back({EventKind::LineCrossed, frame, line.name, way, who});
      }
      last_cx = cx;
      seen_before = true;
    }
  }
  std::stable_sort(truth_.begin(), truth_.end(),
                   [](const TruthEvent &a, const TruthEvent &b) { return a.frame < b.frame; });
}

}  // namespace framewatch
