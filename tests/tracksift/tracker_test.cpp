#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tracker.h"

using namespace tracksift;

namespace {

Detection at(int32_t left, int32_t top, int32_t w = 20, int32_t h = 40) {
  return {{left, top, left + w, top + h}, w * h};
}

}  // namespace

TEST(Tracker, KeepsIdsOfTwoObjectsMovingSideBySide) {
  Tracker tracker;
  int32_t a = 0, b = 0;
  for (int32_t step = 0; step < 10; ++step) {
    TrackerUpdate u = tracker.update({at(10 + 6 * step, 20), at(200 - 6 * step, 120)});
    ASSERT_EQ(u.seen.size(), 2u);
    ASSERT_TRUE(u.lost.empty());
    if (step == 0) {
      a = u.seen[0].box.left == 10 ? u.seen[0].id : u.seen[1].id;
      b = u.seen[0].id == a ? u.seen[1].id : u.seen[0].id;
      EXPECT_NE(a, b);
    }
    for (const Track &t : u.seen) {
      EXPECT_EQ(t.id, t.box.top == 20 ? a : b);
      EXPECT_EQ(t.seen, step + 1);
      if (step > 0) {
        EXPECT_EQ(t.box.left - t.previous.left, t.id == a ? 6 : -6);
      }
    }
  }
}

TEST(Tracker, PredictionSeparatesObjectsThatPassEachOther) {
  Tracker tracker;
  // Two objects on the same row walking towards each other, 8 px per frame.
  std::vector<int32_t> ids;
  for (int32_t step = 0; step < 12; ++step) {
    TrackerUpdate u = tracker.update({at(40 + 8 * step, 50), at(180 - 8 * step, 50)});
    ASSERT_EQ(u.seen.size(), 2u);
    if (step == 0) ids = {u.seen[0].id, u.seen[1].id};
    for (const Track &t : u.seen) {
      bool rightward = t.id == ids[0];
      EXPECT_EQ(t.box.left, rightward ? 40 + 8 * step : 180 - 8 * step) << "step " << step;
    }
  }
}

TEST(Tracker, CoastsOverShortGapsAndDropsLongOnes) {
  TrackerSettings settings;
  settings.max_missed = 2;
  Tracker tracker(settings);
  int32_t id = tracker.update({at(10, 10)}).seen[0].id;
  EXPECT_TRUE(tracker.update({}).seen.empty());
  EXPECT_EQ(tracker.tracks().size(), 1u);
  TrackerUpdate back = tracker.update({at(14, 10)});
  ASSERT_EQ(back.seen.size(), 1u);
  EXPECT_EQ(back.seen[0].id, id);
  EXPECT_EQ(back.seen[0].previous.left, 10);

  EXPECT_TRUE(tracker.update({}).lost.empty());
  EXPECT_TRUE(tracker.update({}).lost.empty());
  TrackerUpdate gone = tracker.update({});
  ASSERT_EQ(gone.lost.size(), 1u);
  EXPECT_EQ(gone.lost[0].id, id);
  EXPECT_EQ(gone.lost[0].box.left, 14);
  EXPECT_TRUE(tracker.tracks().empty());
  EXPECT_NE(tracker.update({at(14, 10)}).seen[0].id, id);
}

TEST(Tracker, FarJumpStartsANewTrack) {
  Tracker tracker;
  int32_t id = tracker.update({at(10, 10)}).seen[0].id;
  TrackerUpdate u = tracker.update({at(250, 180)});
  ASSERT_EQ(u.seen.size(), 1u);
  EXPECT_NE(u.seen[0].id, id);
  EXPECT_EQ(tracker.tracks().size(), 2u);  // the old one coasts
}

TEST(Tracker, TracksThatMeetInOneDetectionKeepTheirIdsAndMotion) {
  Tracker tracker;
  // Two people on one row walking towards each other, 6 px per frame; while
  // they overlap the picture shows a single object covering both.
  std::vector<int32_t> ids;
  for (int32_t step = 0; step < 30; ++step) {
    Detection a = at(40 + 6 * step, 50), b = at(220 - 6 * step, 52);
    std::vector<Detection> detections;
    if (a.box.right + 2 >= b.box.left && b.box.right + 2 >= a.box.left) {
      Box both{std::min(a.box.left, b.box.left), 50, std::max(a.box.right, b.box.right), 92};
      detections.push_back({both, a.area + b.area});
    } else {
      detections = {a, b};
    }
    TrackerUpdate u = tracker.update(detections);
    ASSERT_EQ(u.seen.size(), 2u) << "step " << step;
    ASSERT_TRUE(u.lost.empty()) << "step " << step;
    if (step == 0) ids = {u.seen[0].id, u.seen[1].id};
    for (const Track &t : u.seen) {
      ASSERT_TRUE(t.id == ids[0] || t.id == ids[1]) << "step " << step;
      const int32_t expected = t.id == ids[0] ? 40 + 6 * step : 220 - 6 * step;
      EXPECT_NEAR(t.box.left, expected, 3) << "step " << step << " track " << t.id;
    }
  }
}

TEST(Tracker, OnlyObjectsThatTravelCountAsMovedAndStillCountsTheirStop) {
  Tracker tracker;
  // A plant's pieces jitter in place; a person walks 4 px per frame, then stops.
  int32_t plant = 0, person = 0;
  for (int32_t step = 0; step < 20; ++step) {
    const int32_t jitter = step % 2 ? 5 : -5;
    const int32_t x = 150 + 4 * std::min(step, 12);
    TrackerUpdate u = tracker.update({at(20 + jitter, 100, 40, 40), at(x, 10)});
    ASSERT_EQ(u.seen.size(), 2u);
    for (const Track &t : u.seen) {
      if (step == 0) (t.box.top == 100 ? plant : person) = t.id;
      if (t.id == plant) {
        EXPECT_FALSE(t.moved) << "step " << step;
        continue;
      }
      EXPECT_EQ(t.moved, step >= 3)
          << "step " << step;  // half its width, 10 px, from where it began
      if (step >= 16) {
        EXPECT_GE(t.still, 3) << "step " << step;
      } else if (step > 0 && step < 12) {
        EXPECT_LE(t.still, 1) << "step " << step;
      }
    }
  }
}

// Whatever swings to and fro never counts as moved, however far it swings
// (its net displacement stays small against the path it takes); a slow wide
// swing, whose half swing looks like a walk for a moment, does not either
// where the nuisance map has seen such motion before. Someone who walks in
// and then stands still does count, and stays moved.
TEST(Tracker, SwayNeverCountsAsMovedAWalkThatStopsDoes) {
  struct Sway {
    double amplitude;  // pixels
    int32_t period;    // frames
    double nuisance;   // of every detection
  };
  for (const Sway &s :
       {Sway{6, 8, 0}, Sway{15, 10, 0}, Sway{25, 6, 0}, Sway{25, 16, 0.5}, Sway{25, 30, 0.8}}) {
    Tracker tracker;
    for (int32_t step = 0; step < 60; ++step) {
      const double phase = 2 * 3.14159265358979 * step / s.period;
      const int32_t left = 100 + static_cast<int32_t>(std::lround(s.amplitude * std::sin(phase)));
      Detection d = at(left, 100, 30, 40);
      d.nuisance = s.nuisance;
      TrackerUpdate u = tracker.update({d});
      ASSERT_EQ(u.seen.size(), 1u);
      EXPECT_FALSE(u.seen[0].moved)
          << "amplitude " << s.amplitude << " period " << s.period << " step " << step;
    }
  }
  Tracker tracker;
  bool moved = false;
  for (int32_t step = 0; step < 40; ++step) {
    TrackerUpdate u = tracker.update({at(40 + 3 * std::min(step, 10), 100)});
    ASSERT_EQ(u.seen.size(), 1u);
    moved = u.seen[0].moved;
  }
  EXPECT_TRUE(moved);
}

// A track that has moved is remembered longer while unseen and found again
// where its motion predicts; one that never moved is not; and one whose
// predicted box reaches the picture's edge has left the view.
TEST(Tracker, OnlyTravellersAreRememberedAndNotPastThePictureEdge) {
  TrackerSettings settings;
  settings.width = 320;
  settings.height = 240;
  settings.memory_ms = 1000;  // ten frames of 100 ms
  Tracker tracker(settings);
  int32_t walker = 0, still = 0;
  for (int32_t step = 0; step < 6; ++step) {
    TrackerUpdate u = tracker.update({at(20 + 6 * step, 100), at(200, 20)});
    walker = u.seen[0].id;
    still = u.seen[1].id;
    EXPECT_EQ(u.seen[0].moved, step >= 3) << "step " << step;
  }
  std::vector<int32_t> lost;
  for (int32_t gap = 1; gap <= 8; ++gap)
    for (const Track &t : tracker.update({}).lost) lost.push_back(t.id);
  EXPECT_EQ(lost, std::vector<int32_t>{still});  // after max_missed (4) frames
  // Nine frames after it was last seen, 54 px on.
  TrackerUpdate back = tracker.update({at(20 + 6 * 14, 100)});
  ASSERT_EQ(back.seen.size(), 1u);
  EXPECT_EQ(back.seen[0].id, walker);

  // Walking out at the right edge: gone two frames after it was last seen.
  Tracker edge(settings);
  for (int32_t step = 0; step < 6; ++step) edge.update({at(270 + 6 * step, 100)});
  EXPECT_TRUE(edge.update({}).lost.empty());
  EXPECT_TRUE(edge.update({}).lost.empty());
  EXPECT_EQ(edge.update({}).lost.size(), 1u);
}

// A person the detector finds in two pieces (head and shoulders apart from
// the legs) stays one track whose box covers both, and no second track
// starts on the smaller piece; a detection beside the track's box is
// another object.
TEST(Tracker, PiecesInsideATracksBoxJoinIt) {
  Tracker tracker;
  int32_t id = 0;
  for (int32_t step = 0; step < 12; ++step) {
    const int32_t left = 40 + 4 * step;
    std::vector<Detection> detections;
    if (step < 4) {
      detections = {at(left, 100, 20, 60)};
    } else {
      detections = {at(left, 100, 20, 24), at(left + 2, 130, 16, 30)};
      if (step >= 8) detections.push_back(at(left + 40, 100, 20, 60));
    }
    TrackerUpdate u = tracker.update(detections);
    if (step == 0) id = u.seen[0].id;
    ASSERT_EQ(u.seen.size(), step >= 8 ? 2u : 1u) << "step " << step;
    EXPECT_EQ(u.seen[0].id, id) << "step " << step;
    EXPECT_EQ(u.seen[0].box.top, 100) << "step " << step;
    EXPECT_EQ(u.seen[0].box.bottom, 160) << "step " << step;
    EXPECT_EQ(u.seen[0].box.left, left) << "step " << step;
  }
}

// While a track that has moved goes unseen its gate widens only a little
// per frame: it is found again where its motion predicts, while something
// that shows up a body's length farther on (a plant's piece beyond the
// place it was lost) starts a track of its own.
TEST(Tracker, AnUnseenTravellerIsResumedOnlyNearItsPrediction) {
  for (const int32_t off : {0, 90}) {
    Tracker tracker;
    int32_t id = 0;
    for (int32_t step = 0; step < 6; ++step)
      id = tracker.update({at(20 + 6 * step, 100)}).seen[0].id;
    for (int32_t gap = 1; gap <= 5; ++gap) tracker.update({});
    // Six frames after it was last seen, 36 px on (and `off` further).
    TrackerUpdate back = tracker.update({at(20 + 6 * 11 + off, 100)});
    ASSERT_EQ(back.seen.size(), 1u);
    EXPECT_EQ(back.seen[0].id == id, off == 0) << "offset " << off;
  }
}

// A track's gate grows while it is unseen only as far as its own speed
// would take it: someone who walked, stopped and then went unseen for a
// second is found again where they stood, but not taken over by something
// that shows up a body's length away.
TEST(Tracker, AStoppedTravellerIsNotResumedABodysLengthAway) {
  for (const int32_t off : {0, 60}) {
    Tracker tracker;
    int32_t id = 0;
    for (int32_t step = 0; step < 16; ++step)
      id = tracker.update({at(20 + 6 * std::min(step, 6), 100)}).seen[0].id;
    for (int32_t gap = 1; gap <= 10; ++gap) tracker.update({});
    TrackerUpdate back = tracker.update({at(56 + off, 100)});
    ASSERT_EQ(back.seen.size(), 1u);
    EXPECT_EQ(back.seen[0].id == id, off == 0) << "offset " << off;
  }
}

// Someone who takes over the track of a swaying plant (passing close by it)
// counts once they walk away from where it swayed, though the track's path
// as a whole went to and fro; while it sways it never counts.
TEST(Tracker, AWalkerWhoTookOverASwayingTrackCountsOnceAway) {
  Tracker tracker;
  int32_t id = 0, moved_at = -1;
  for (int32_t step = 0; step < 50; ++step) {
    const double phase = 2 * 3.14159265358979 * step / 10;
    const int32_t left = step < 30 ? 100 + static_cast<int32_t>(std::lround(15 * std::sin(phase)))
                                   : 100 + 4 * (step - 30);
    TrackerUpdate u = tracker.update({at(left, 100, 30, 40)});
    ASSERT_EQ(u.seen.size(), 1u);
    if (step == 0) id = u.seen[0].id;
    EXPECT_EQ(u.seen[0].id, id);
    if (u.seen[0].moved && moved_at < 0) moved_at = step;
  }
  EXPECT_GE(moved_at, 30);
  EXPECT_LE(moved_at, 44);
}

// Two tracks that lie on top of each other and move alike for a few frames
// (a person's upper and lower half, found apart from the start) become one:
// the older goes on with both boxes, the other is reported joined, not
// lost. Two that only cross each other keep their ids.
TEST(Tracker, TracksThatMoveAlikeOnTopOfEachOtherJoin) {
  Tracker tracker;
  int32_t upper = 0, lower = 0;
  std::vector<int32_t> joined;
  for (int32_t step = 0; step < 8; ++step) {
    const int32_t left = 40 + 4 * step;
    TrackerUpdate u = tracker.update({at(left, 100, 20, 40), at(left + 2, 116, 18, 44)});
    if (step == 0) {
      upper = u.seen[0].id;
      lower = u.seen[1].id;
    }
    joined.insert(joined.end(), u.joined.begin(), u.joined.end());
    EXPECT_TRUE(u.lost.empty()) << "step " << step;
    if (!joined.empty()) {
      ASSERT_EQ(tracker.tracks().size(), 1u) << "step " << step;
      EXPECT_EQ(tracker.tracks()[0].id, upper);
      EXPECT_EQ(tracker.tracks()[0].box.top, 100);
      EXPECT_EQ(tracker.tracks()[0].box.bottom, 160);
    }
  }
  EXPECT_EQ(joined, std::vector<int32_t>{lower});

  Tracker crossing;
  for (int32_t step = 0; step < 20; ++step) {
    TrackerUpdate u = crossing.update({at(40 + 8 * step, 100), at(200 - 8 * step, 104)});
    EXPECT_TRUE(u.joined.empty()) << "step " << step;
  }
}

// A piece found apart from a walker for a moment (the edge of their shadow)
// and then taken into the walker's detection is not carried along as a
// second object by the motion it had: it never counts as travelled, and the
// walker keeps their id and box.
TEST(Tracker, APieceInsideAWalkersDetectionIsNotCarriedAsItsOwnObject) {
  Tracker tracker;
  int32_t walker = 0;
  for (int32_t step = 0; step < 30; ++step) {
    const int32_t left = 40 + 5 * step;
    // Alone, then with the piece beside their feet, then one detection.
    const Detection alone = at(left, 100), piece = at(left + 22, 128, 14, 10);
    const Detection both{{left, 100, left + 36, 140}, 1000};
    TrackerUpdate u = step < 10   ? tracker.update({alone})
                      : step < 12 ? tracker.update({alone, piece})
                                  : tracker.update({both});
    if (step == 0) walker = u.seen[0].id;
    for (const Track &t : tracker.tracks()) {
      EXPECT_TRUE(t.id == walker || !t.moved) << "step " << step << " track " << t.id;
      if (t.id == walker) {
        EXPECT_NEAR(t.box.left, left, 3) << "step " << step;
      }
    }
    if (step >= 9) {
      ASSERT_TRUE(std::any_of(u.seen.begin(), u.seen.end(),
                              [&](const Track &t) { return t.id == walker && t.moved; }))
          << "step " << step;
    }
  }
  EXPECT_EQ(tracker.tracks().size(), 1u);
}

// A travelled track in a detection many times its size (the whole picture
// changed for a moment) goes on where its motion takes it, with its own box;
// one found whole after only its head was found takes the taller box.
TEST(Tracker, ATravellerKeepsItsBoxInADetectionOfTheWholePicture) {
  TrackerSettings settings;
  settings.width = 320;
  settings.height = 240;
  Tracker tracker(settings);
  int32_t walker = 0;
  for (int32_t step = 0; step < 16; ++step) {
    const int32_t left = 100 + 5 * step;
    const bool flash = step >= 10 && step < 13;
    TrackerUpdate u =
        tracker.update({flash ? Detection{{0, 0, 320, 240}, 320 * 240} : at(left, 100)});
    if (step == 0) walker = u.seen[0].id;
    ASSERT_EQ(u.seen.size(), 1u) << "step " << step;
    EXPECT_EQ(u.seen[0].id, walker) << "step " << step;
    EXPECT_NEAR(u.seen[0].box.left, left, 3) << "step " << step;
    EXPECT_EQ(u.seen[0].box.width(), 20) << "step " << step;
  }
  TrackerUpdate whole = tracker.update({at(178, 40, 30, 140)});
  ASSERT_EQ(whole.seen.size(), 1u);
  EXPECT_EQ(whole.seen[0].id, walker);
  EXPECT_EQ(whole.seen[0].box.height(), 140);
}
