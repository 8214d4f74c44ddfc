/*
 * Checks the seeded scene families. The same family and seed must reproduce the frame count, the
 * truth list and the rendered pixels, while a different seed must change them. Each family's name
 * must round-trip through its parser, and the drawn parameters must stay within fixed ranges, with
 * extra floors for some families. Every truth event must agree with the person boxes under the
 * scene's rules turned into pixels. Pixel comparisons go through a position-weighted checksum of
 * one rendered frame.
 */
#include <gtest/gtest.h>

#include <zonetest.h>

#include "demo/scene_family.h"

using namespace framewatch;

namespace {

// Renders one frame into a width × height × 3 RGB buffer and folds it into a single number, so two
// scenes can be compared frame by frame without storing the pixels.
int64_t checksum(const FamilyScene &scene, int32_t frame) {
  std::vector<uint8_t> rgb(static_cast<size_t>(scene.width()) * scene.height() * 3);
  scene.render(frame, rgb.data());
  int64_t sum = 0;
  // Weighting each byte by its index mod 251 plus one means that when bytes move to other
  // positions the sum usually changes, not only when their values change: byte 0 weighs 1, byte
  // 250 weighs 251, byte 251 weighs 1 again. Each term is at most 255 × 251 = 64005, summed in
  // int64.
  for (size_t i = 0; i < rgb.size(); ++i) sum += rgb[i] * static_cast<int64_t>(i % 251 + 1);
  return sum;
}

}  // namespace

TEST(SceneFamily, ASeedGivesOneSceneAndAnotherSeedAnother) {
  for (SceneFamily family : all_scene_families()) {
    SCOPED_TRACE(scene_family_name(family));
    // Seeds 11 twice must agree with each other, and seed 12 is expected to change at least the
    // pixels of frame 5.
    const FamilyScene a(family, 11), again(family, 11), other(family, 12);
    EXPECT_EQ(a.frame_count(), again.frame_count());
    EXPECT_EQ(a.truth().size(), again.truth().size());
    // Compares the middle frame, frame_count / 2, so agreement is checked well inside the scene
    // and not only at its start.
    EXPECT_EQ(checksum(a, a.frame_count() / 2), checksum(again, a.frame_count() / 2));
    EXPECT_NE(checksum(a, 5), checksum(other, 5));
    SceneFamily parsed;
    // The name must parse back to the very family it came from.
    ASSERT_TRUE(scene_family_from_name(scene_family_name(family), &parsed));
    EXPECT_EQ(parsed, family);
  }
}

TEST(SceneFamily, DrawnParametersStayInTheirRanges) {
  for (SceneFamily family : all_scene_families())
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const FamilyScene s(family, seed);
      const FamilyParameters &p = s.parameters();
      SCOPED_TRACE(std::string(scene_family_name(family)) + " " + std::to_string(seed));
      EXPECT_GE(p.fps, 5);
      EXPECT_LE(p.fps, 15);
      EXPECT_LE(p.shake, 2.0);
      // A jpeg_quality of exactly 0 is accepted besides the 35 to 95 range, and a shadow of
      // exactly 1 besides 0.1 to 0.8.
      EXPECT_TRUE(p.jpeg_quality == 0 || (p.jpeg_quality >= 35 && p.jpeg_quality <= 95));
      EXPECT_TRUE(p.shadow == 1 || (p.shadow >= 0.1 && p.shadow <= 0.8));
      EXPECT_GE(s.person_count(), 1);
      if (family == SceneFamily::Foliage) {
        EXPECT_GE(p.plants, 2);
        EXPECT_GE(p.sway, 2);
        EXPECT_LE(p.sway, 25);
      }
      if (family == SceneFamily::Night) {
        EXPECT_GE(p.noise, 5);
      }
      if (family == SceneFamily::Light) {
        EXPECT_GE(p.light_steps, 1);
      }
    }
}

// Every true event stands where the person's true box says it does: an
// entry with the anchor inside the region, a crossing with the anchor moved
// over the line since the frame before.
TEST(SceneFamily, TruthAgreesWithThePeoplesBoxes) {
  for (SceneFamily family : all_scene_families()) {
    const FamilyScene s(family, 3);
    PixelRules rules;
    std::string error;
    // Converts the scene's rules into pixel coordinates for this width and height; events are then
    // matched to regions and lines by name.
    ASSERT_TRUE(to_pixels(s.rules(), s.width(), s.height(), &rules, &error)) << error;
    for (const TruthEvent &t : s.truth()) {
      SCOPED_TRACE(std::string(scene_family_name(family)) + " " + t.who + " " + t.rule + " " +
                   std::to_string(t.frame));
      // Reads the number after the first space of who as a 1-based person number: a who of "person
      // 3" gives index 2.
      int32_t person = std::stoi(t.who.substr(t.who.find(' ') + 1)) - 1;
      Box box, before;
      const bool seen = s.person_box(person, t.frame, &box);
      if (t.kind == EventKind::ObjectEntered) {
        ASSERT_TRUE(seen);
        for (const PixelRegion &r : rules.regions)
          if (r.name == t.rule) {
            // segments holds four numbers per segment, hence the count of size / 4.
            EXPECT_TRUE(is_obj_inside(box.left, box.top, box.right, box.bottom, r.anchor,
                                      r.segments.data(),
                                      static_cast<int32_t>(r.segments.size() / 4)));
          }
      }
      if (t.kind == EventKind::LineCrossed) {
        // A crossing needs the box in the frame before as well, because did_obj_cross compares the
        // anchor's position across the two boxes.
        ASSERT_TRUE(seen && s.person_box(person, t.frame - 1, &before));
        for (const PixelLine &l : rules.lines)
          if (l.name == t.rule) {
            EXPECT_TRUE(did_obj_cross(before.left, before.top, before.right, before.bottom,
                                      box.left, box.top, box.right, box.bottom, l.x0, l.y0, l.x1,
                                      l.y1, l.anchor, static_cast<int32_t>(t.direction)));
          }
      }
    }
  }
}
