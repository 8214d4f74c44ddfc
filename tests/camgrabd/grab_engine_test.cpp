/*
 * Exercises the grab engine through its required call order: init, settings, preflight, a 4:2:2
 * destination GWorld, then start. Idling then polls, decodes a compressed frame into the world and
 * hands the buffer back. The `GrabEngine` fixture owns one grab reference and one world for each
 * test. `start` runs the set-up chain, `idleForFrame` pumps idle calls, and `pattern::` readers
 * check the decoded counter and colour bars. Other tests cover refusal out of order, tolerated and
 * returned failures, and cleanup from partial states.
 */
#include <climits>
#include <string>
#include <vector>

#include "grab_engine.h"
#include "pattern_reader.h"
#include "sim_fixture.h"

namespace {

class GrabEngine : public SimDigitizers {
 protected:
  void TearDown() override {
    // Stop and uninit print errors when called from states where nothing is grabbing, so teardown
    // swallows them. Deleting comes last, after the digitizer has been released.
    stderrOf([&] {
      vdgStopGrabbing(grab);
      if (world) disposeOffscreenGWorld(world);
      vdgUninit(grab);
    });
    vdgDelete(grab);
    SimDigitizers::TearDown();
  }

  // Runs the set-up steps up to the start; returns the first failing status.
  OSErr start(int device, int width, int height) {
    // Each step runs only if the previous one returned 0, and the first nonzero status is returned
    // as is.
    if (OSErr status = vdgInit(grab, device)) return status;
    if (OSErr status = vdgGetSettings(grab)) return status;
    if (OSErr status = vdgPreflightGrabbing(grab, width, height)) return status;
    // `Rect` is ordered top, left, bottom, right, so height goes in bottom and width goes in
    // right.
    Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    // A world left by an earlier `start` in the same test is disposed first, so tests that restart
    // in a loop reuse the slot.
    if (world) disposeOffscreenGWorld(world);
    world = nullptr;
    if (OSErr status = createOffscreenGWorld(&world, k422YpCbCr8PixelFormat, &bounds))
      return status;
    vdgSetDestination(grab, world);
    return vdgStartGrabbing(grab);
  }

  // Idles until a frame has been decoded into the world.
  void idleForFrame() {
    int got = 0;
    // Gives up after 10 idles. An ASSERT in a void helper only leaves the helper, and the
    // following ASSERT then fails the test.
    for (int i = 0; i < 10 && !got; ++i) ASSERT_EQ(vdgIdle(grab, &got), 0);
    ASSERT_EQ(got, 1);
  }

  const uint8_t *pixels() const {
    return reinterpret_cast<uint8_t *>(GetPixBaseAddr(GetGWorldPixMap(world)));
  }
  long rowBytes() const { return GetPixRowBytes(GetGWorldPixMap(world)); }

  // Created when the fixture is constructed, before any digitizer exists, and deleted in
  // `TearDown`.
  VdigGrabRef grab = vdgNew();
  GWorldPtr world = nullptr;
};

// The simulated counter starts at 1 and rises by one per frame. Every compress buffer is handed
// back after each idle, and stopping clears the compressing state.
TEST_F(GrabEngine, FramesArriveDecodedInTheDestination) {
  simAddDigitizer(camera("Cam"));
  ASSERT_EQ(start(0, 160, 120), 0);
  EXPECT_EQ(vdgIsGrabbing(grab), 1);
  EXPECT_EQ(simDigitizerState(0).frameRate, 0);
  EXPECT_TRUE(simDigitizerState(0).compressing);
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    idleForFrame();
    EXPECT_EQ(pattern::readCounter(pixels(), rowBytes(), 160, 120), frame);
    EXPECT_TRUE(pattern::barsMatch(pixels(), rowBytes(), 160, 120, frame)) << frame;
  }
  EXPECT_EQ(simDigitizerState(0).buffersHeld, 0);
  EXPECT_EQ(vdgStopGrabbing(grab), 0);
  EXPECT_EQ(vdgIsGrabbing(grab), 0);
  EXPECT_FALSE(simDigitizerState(0).compressing);
  EXPECT_EQ(vdgUninit(grab), 0);
  EXPECT_EQ(simDigitizerState(0).openInstances, 0);
}

TEST_F(GrabEngine, VerboseProgressLines) {
  SimDigitizerScript webcam = camera("Webcam");
  webcam.resetStatus = kDigiUnimpErr;
  simAddDigitizer(webcam);
  CGD_setVerbose(1);
  vdgSetVerbose(1);
  std::string err = stderrOf([&] { EXPECT_EQ(start(0, 64, 48), 0); });
  // Only the order of these lines is checked, not their exact position, because other verbose
  // output may come around them.
  EXPECT_NE(err.find("SETUP: Successfully initialized\n"
                     "SETUP: VDResetCompressSequence err \"digiUnimpErr\" (expected with webcams)\n"
                     "SETUP: Successfully preflighted\n"
                     "SETUP: Successfully started grabbing\n"),
            std::string::npos)
      << err;
}

TEST_F(GrabEngine, UnimplementedResetIsQuietWithoutVerbose) {
  SimDigitizerScript webcam = camera("Webcam");
  webcam.resetStatus = kDigiUnimpErr;
  simAddDigitizer(webcam);
  // An unimplemented reset is tolerated silently when verbose is off.
  std::string err = stderrOf([&] { EXPECT_EQ(start(0, 64, 48), 0); });
  EXPECT_EQ(err, "");
}

TEST_F(GrabEngine, FailedResetStillPreflights) {
  SimDigitizerScript script = camera("Cam");
  script.resetStatus = -200;
  simAddDigitizer(script);
  vdgSetVerbose(1);
  ASSERT_EQ(vdgInit(grab, 0), 0);
  std::string err = stderrOf([&] { EXPECT_EQ(vdgPreflightGrabbing(grab, 64, 48), -200); });
  // Any other reset failure becomes preflight's return value, yet preflight still completes and
  // marks the grab preflighted.
  EXPECT_EQ(err, "VDResetCompressSequence err=-200\nSETUP: Successfully preflighted\n");
  EXPECT_EQ(grab->preflighted, 1);
}

TEST_F(GrabEngine, StartWithoutPreflight) {
  // No digitizer and no init: start and both size queries are refused, and the width output keeps
  // its -1.
  std::string err = stderrOf([&] { EXPECT_EQ(vdgStartGrabbing(grab), kNotPreflightedErr); });
  EXPECT_EQ(err, "vdgStartGrabbing called without previous successful vdgPreflightGrabbing()\n");
  int width = -1;
  err = stderrOf([&] { EXPECT_EQ(vdgGetSrcWidth(grab, &width), kNotPreflightedErr); });
  EXPECT_EQ(err, "vdgGetSrcWidth called without previous successful vdgPreflightGrabbing()\n");
  err = stderrOf([&] { EXPECT_EQ(vdgGetSrcHeight(grab, &width), kNotPreflightedErr); });
  EXPECT_EQ(err, "vdgGetSrcHeight called without previous successful vdgPreflightGrabbing()\n");
  EXPECT_EQ(width, -1);
}

TEST_F(GrabEngine, SourceSizeAfterPreflight) {
  simAddDigitizer(camera("Cam"));
  ASSERT_EQ(vdgInit(grab, 0), 0);
  ASSERT_EQ(vdgPreflightGrabbing(grab, 352, 288), 0);
  int width = 0, height = 0;
  EXPECT_EQ(vdgGetSrcWidth(grab, &width), 0);
  EXPECT_EQ(vdgGetSrcHeight(grab, &height), 0);
  EXPECT_EQ(width, 352);
  EXPECT_EQ(height, 288);
  // The source size is the one requested, while `digitizerRect` holds the digitizer's 640x480
  // maximum rectangle.
  EXPECT_EQ(grab->digitizerRect.bottom, 480);
  EXPECT_EQ(grab->digitizerRect.right, 640);
}

TEST_F(GrabEngine, PollAndIdleNeedAGrab) {
  uint8_t done = 7, similarity = 0;
  Ptr data = nullptr;
  long size = 0;
  TimeRecord time{};
  std::string err = stderrOf(
      [&] { EXPECT_EQ(vdgPoll(grab, &done, &data, &size, &similarity, &time), kNoGrabErr); });
  EXPECT_EQ(err, "vdgPoll error: not grabbing\n");
  int got = 5;
  err = stderrOf([&] { EXPECT_EQ(vdgIdle(grab, &got), kNoGrabErr); });
  // Idle passes the poll's `kNoGrabErr` (-2202) through, and it still clears the got-frame flag
  // from 5 to 0.
  EXPECT_EQ(err, "vdgPoll error: not grabbing\nvdgPoll err=-2202\n");
  EXPECT_EQ(got, 0);
}

TEST_F(GrabEngine, SignedChromaFramesAreDecodedAsYuvu) {
  SimDigitizerScript script = camera("Cam");
  script.yuv2 = true;
  simAddDigitizer(script);
  ASSERT_EQ(start(0, 96, 64), 0);
  // A digitizer sending signed chroma is described to the decoder as 'yuvu'.
  EXPECT_EQ((**grab->imageDescription).cType, FOUR_CC('y', 'u', 'v', 'u'));
  idleForFrame();
  EXPECT_EQ(pattern::readCounter(pixels(), rowBytes(), 96, 64), 1u);
  EXPECT_TRUE(pattern::barsMatch(pixels(), rowBytes(), 96, 64, 1));
  // The yellow bar (second of eight) keeps its unsigned chroma.
  const uint8_t *yellow = pixels() + (64 * 3 / 4) * rowBytes() + (96 / 8 + 2) / 2 * 4;
  EXPECT_EQ(yellow[1], 16);
  EXPECT_EQ(yellow[3], 146);
}

TEST_F(GrabEngine, StopAndUninitFromEarlyStates) {
  // Stop and uninit on a never-initialised grab both return 0 without printing.
  EXPECT_EQ(stderrOf([&] { EXPECT_EQ(vdgStopGrabbing(grab), 0); }), "");
  EXPECT_EQ(stderrOf([&] { EXPECT_EQ(vdgUninit(grab), 0); }), "");

  simAddDigitizer(camera("Cam"));
  ASSERT_EQ(vdgInit(grab, 0), 0);
  ASSERT_EQ(vdgPreflightGrabbing(grab, 64, 48), 0);
  // Stopping after preflight but before start finds no decompression sequence and reports
  // `kNoGrabErr`.
  std::string err = stderrOf([&] { EXPECT_EQ(vdgStopGrabbing(grab), kNoGrabErr); });
  EXPECT_EQ(err,
            "vdgDecompressionSequenceEnd NULL sequence\nvdgDecompressionSequenceEnd err=-2202\n");
  EXPECT_EQ(stderrOf([&] { EXPECT_EQ(vdgUninit(grab), 0); }), "");
  // Uninit clears the digitizer, grabber and image description, and it closes the digitizer.
  EXPECT_EQ(grab->digitizer, nullptr);
  EXPECT_EQ(grab->grabber, nullptr);
  EXPECT_EQ(grab->imageDescription, nullptr);
  EXPECT_EQ(simDigitizerState(0).openInstances, 0);
}

TEST_F(GrabEngine, BusyDeviceHasNoChannel) {
  SimDigitizerScript busy = camera("Busy");
  busy.channelStatus = kNoChannelErr;
  simAddDigitizer(busy);
  std::string err = stderrOf([&] { EXPECT_EQ(vdgInit(grab, 0), kNoChannelErr); });
  // A channel refusal fails init with `kNoChannelErr`, and a later uninit still closes the
  // digitizer.
  EXPECT_EQ(err, "Device busy or missing\n");
  EXPECT_EQ(grab->channel, nullptr);
  EXPECT_EQ(vdgUninit(grab), 0);
  EXPECT_EQ(simDigitizerState(0).openInstances, 0);
}

TEST_F(GrabEngine, TimeBaseFailureLeavesTheGrabRunning) {
  SimDigitizerScript script = camera("Cam");
  script.timeBaseStatus = -108;
  simAddDigitizer(script);
  // The time-base step runs after grabbing has begun, so its failure is returned while the grab
  // stays running.
  std::string err = stderrOf([&] { EXPECT_EQ(start(0, 64, 48), -108); });
  EXPECT_EQ(err, "SGGetTimeBase err=-108\n");
  EXPECT_EQ(vdgIsGrabbing(grab), 1);

  // Stopping, uninitialising and clearing the digitizers lets the second script start from a fresh
  // open.
  vdgStopGrabbing(grab);
  vdgUninit(grab);
  simClearDigitizers();
  script.timeBaseStatus = noErr;
  script.sequenceTimeBaseStatus = -50;
  simAddDigitizer(script);
  err = stderrOf([&] { EXPECT_EQ(start(0, 64, 48), -50); });
  EXPECT_EQ(err, "CDSequenceSetTimeBase err=-50\n");
  EXPECT_EQ(vdgIsGrabbing(grab), 1);
}

TEST_F(GrabEngine, InformationCallDecidesOnItsFlags) {
  SimDigitizerScript plain = camera("Plain");
  plain.infoStatus = -2201;
  plain.infoOutputFlags = 0;
  simAddDigitizer(plain);
  ASSERT_EQ(vdgInit(grab, 0), 0);
  // The information call's flags decide the outcome: status -2201 without the compress flag fails
  // preflight.
  std::string err = stderrOf([&] { EXPECT_EQ(vdgPreflightGrabbing(grab, 64, 48), -2201); });
  EXPECT_EQ(err, "VDGetDigitizerInfo: not a compressed source device.\n");
  EXPECT_EQ(grab->preflighted, 0);
  vdgUninit(grab);

  simClearDigitizers();
  plain.infoOutputFlags = kDigiOutDoesCompress;
  simAddDigitizer(plain);
  ASSERT_EQ(vdgInit(grab, 0), 0);
  // The same -2201 status with `kDigiOutDoesCompress` set passes silently.
  EXPECT_EQ(stderrOf([&] { EXPECT_EQ(vdgPreflightGrabbing(grab, 64, 48), 0); }), "");
  EXPECT_EQ(grab->preflighted, 1);
}

TEST_F(GrabEngine, UnreadableMaximumRectangleIsNotSet) {
  SimDigitizerScript script = camera("Cam");
  script.maxSrcRectStatus = -2201;
  simAddDigitizer(script);
  ASSERT_EQ(vdgInit(grab, 0), 0);
  // An unreadable maximum rectangle is printed but does not fail preflight, and no rectangle is
  // pushed to the digitizer.
  std::string err = stderrOf([&] { EXPECT_EQ(vdgPreflightGrabbing(grab, 64, 48), 0); });
  EXPECT_EQ(err, "VDGetMaxSrcRect err=-2201\n");
  EXPECT_EQ(simDigitizerState(0).digitizerRect.right, 0);
}

TEST_F(GrabEngine, DecodeFailureStillHandsTheBufferBack) {
  SimDigitizerScript script = camera("Cam");
  script.corruptFrames = true;
  simAddDigitizer(script);
  ASSERT_EQ(start(0, 64, 48), 0);
  int got = 0;
  std::string err = stderrOf([&] { EXPECT_EQ(vdgIdle(grab, &got), 0); });
  EXPECT_EQ(got, 1);
  // A frame that fails to decode still counts as got, idle returns 0, and the buffer is released
  // anyway.
  EXPECT_EQ(err, "DecompressSequenceFrameWhen err=-8960\nvdgDecompressionSequenceWhen err=-8960\n");
  EXPECT_EQ(simDigitizerState(0).buffersHeld, 0);
}

TEST_F(GrabEngine, IdleFailuresAreReturned) {
  struct Case {
    const char *label;
    OSErr releaseStatus, compressDoneStatus;
    int gotFrame;
    const char *printed;
  } cases[] = {
      {"buffer release", -50, noErr, 1,
       "VDReleaseCompressBuffer err=-50\nvdgReleaseBuffer err=-50\nvdgPoll err=-50\n"},
      // A failed completion check reads like a poll without a grab.
      {"completion check", noErr, -9, 0, "vdgPoll error: not grabbing\nvdgPoll err=-9\n"},
  };
  for (const Case &c : cases) {
    // Each case stops and uninitialises what the previous case started before it builds a new
    // digitizer.
    stderrOf([&] {
      vdgStopGrabbing(grab);
      vdgUninit(grab);
    });
    simClearDigitizers();
    SimDigitizerScript script = camera("Cam");
    script.releaseStatus = c.releaseStatus;
    script.compressDoneStatus = c.compressDoneStatus;
    simAddDigitizer(script);
    ASSERT_EQ(start(0, 64, 48), 0) << c.label;
    int got = -1;
    std::string err = stderrOf(
        [&] { EXPECT_EQ(vdgIdle(grab, &got), c.releaseStatus + c.compressDoneStatus) << c.label; });
    EXPECT_EQ(got, c.gotFrame) << c.label;
    EXPECT_EQ(err, c.printed) << c.label;
  }
}

TEST_F(GrabEngine, DisconnectedDigitizerOnUninit) {
  SimDigitizerScript script = camera("Cam");
  script.closeStatus = kDeviceNotConnectedErr;
  simAddDigitizer(script);
  ASSERT_EQ(vdgInit(grab, 0), 0);
  std::string err = stderrOf([&] { EXPECT_EQ(vdgUninit(grab), 0); });
  // Uninit prints the 704 close status but returns 0, and it still clears the digitizer.
  EXPECT_EQ(err, "Error 704: Device not connected\nreleaseDigitizerComponent err=704\n");
  EXPECT_EQ(grab->digitizer, nullptr);
}

TEST_F(GrabEngine, InitAgainReleasesWhatAFailedSetupLeft) {
  simAddDigitizer(camera("Cam"));
  ASSERT_EQ(vdgInit(grab, 0), 0);
  ASSERT_EQ(vdgPreflightGrabbing(grab, 64, 48), 0);
  // A second init releases what the first left open: one instance remains, and the preflighted
  // flag is reset.
  ASSERT_EQ(vdgInit(grab, 0), 0);
  EXPECT_EQ(simDigitizerState(0).openInstances, 1);
  EXPECT_EQ(grab->preflighted, 0);
}

TEST_F(GrabEngine, FrameRateAsFixedPoint) {
  // The value is 16.16 fixed point, so 30*65536 = 1966080 and 0.5*65536 = 32768. Plus or minus
  // 40000 is beyond the int32 range and clamps to its limits.
  EXPECT_EQ(vdgFrameRateToFixed(30.0f), 1966080);
  EXPECT_EQ(vdgFrameRateToFixed(40000.0f), INT32_MAX);
  EXPECT_EQ(vdgFrameRateToFixed(0.5f), 32768);
  EXPECT_EQ(vdgFrameRateToFixed(-40000.0f), INT32_MIN);
  simAddDigitizer(camera("Cam"));
  ASSERT_EQ(vdgInit(grab, 0), 0);
  EXPECT_EQ(vdgSetFrameRate(grab, 30.0f), 0);
  EXPECT_EQ(simDigitizerState(0).frameRate, 1966080);
  long ms = 0, rate = 0, bytes = -1;
  EXPECT_EQ(vdgGetDataRate(grab, &ms, &rate, &bytes), 0);
  // After a 30 fps rate, 33 ms matches 1000/30 truncated.
  EXPECT_EQ(ms, 33);
}

TEST_F(GrabEngine, ExplicitDecompressionSequence) {
  simAddDigitizer(camera("Cam"));
  // Ending before any begin finds no sequence and returns `kNoGrabErr`.
  std::string err = stderrOf([&] { EXPECT_EQ(vdgDecompressionSequenceEnd(grab), kNoGrabErr); });
  EXPECT_EQ(err, "vdgDecompressionSequenceEnd NULL sequence\n");
  ASSERT_EQ(vdgInit(grab, 0), 0);
  ASSERT_EQ(vdgPreflightGrabbing(grab, 32, 16), 0);
  Rect bounds = {0, 0, 32, 64};  // twice the source size
  ASSERT_EQ(createOffscreenGWorld(&world, k422YpCbCr8PixelFormat, &bounds), 0);
  ASSERT_EQ(vdgDecompressionSequenceBegin(grab, world, &bounds), 0);
  // The source is 32x16 at 2 bytes per pixel, so its row bytes are 64.
  std::vector<uint8_t> source(32 * 2 * 16);
  // Counter 0x8001 sets both the most and least significant cells, so reading it back from the
  // 64x32 destination checks that the scaling kept both ends.
  simDrawTestPattern(0x8001, 32, 16, source.data(), 64);
  std::vector<char> frame = simCompressFrame(source.data(), 32, 16);
  EXPECT_EQ(vdgDecompressionSequenceWhen(grab, frame.data(), static_cast<long>(frame.size())), 0);
  EXPECT_EQ(pattern::readCounter(pixels(), rowBytes(), 64, 32), 0x8001u);
  EXPECT_EQ(vdgDecompressionSequenceEnd(grab), 0);
  // Ending the sequence resets the sequence field to 0.
  EXPECT_EQ(grab->sequence, 0);
}

TEST_F(GrabEngine, SettingsDialogFilterHandlesOnlyItsUpdate) {
  EventRecord update{updateEvt, 0x1234, 0, 0};
  EventRecord key{3, 0x1234, 0, 0};
  int16_t item = 0;
  // The filter claims only an update event whose message equals the value passed in last; a
  // mismatched value or a key event (what 3) is left unhandled.
  EXPECT_TRUE(MySGModalFilterProc(nullptr, &update, &item, 0x1234));
  EXPECT_FALSE(MySGModalFilterProc(nullptr, &update, &item, 0));
  EXPECT_FALSE(MySGModalFilterProc(nullptr, &key, &item, 0x1234));
  simAddDigitizer(camera("Cam"));
  ASSERT_EQ(vdgInit(grab, 0), 0);
  EXPECT_EQ(stderrOf([&] { vdgShowSettingsWindow(grab); }), "");
}

TEST_F(GrabEngine, DeleteOfNothing) {
  // Deleting a null reference prints a message instead of returning a status.
  EXPECT_EQ(stderrOf([] { vdgDelete(nullptr); }), "vdgDelete NULL pointer\n");
}

}  // namespace
