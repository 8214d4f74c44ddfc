/*
 * Checks the CGD_ device functions against scripted simulated digitizers from the SimDigitizers
 * fixture. Each test adds digitizer scripts and drives a fresh device object through setup, frame
 * fetches, polls and stops. It compares return codes, the exact stderr text captured by stderrOf,
 * and the simulator's counters such as opens, openInstances and polls. The pause hook set in SetUp
 * records each requested wait in gPauses instead of sleeping, so retry timing is checked without
 * delay. Frames carry a counter and bars drawn by the simulator, read back through the pattern
 * helpers. A frame takes two bytes per pixel.
 */
#include <cstring>
#include <string>
#include <vector>

#include "pattern_reader.h"
#include "sim_fixture.h"

namespace {

// Holds each pause the device code requests, in microseconds and in call order; cleared in SetUp.
std::vector<unsigned> gPauses;
void recordPause(unsigned microseconds) { gPauses.push_back(microseconds); }

class CameraDevice : public SimDigitizers {
 protected:
  void SetUp() override {
    SimDigitizers::SetUp();
    gPauses.clear();
    CGD_setPauseFunction(recordPause);
    device = CGD_new();
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    // Stopping device 0 releases whatever a test left grabbing. Its stderr is swallowed, since
    // some tests never set up at all.
    stderrOf([&] { CGD_stopDevice(device, 0); });
    CGD_delete(device);
    SimDigitizers::TearDown();
  }

  // A digitizer whose captures complete at the given poll (-1: never).
  int addCamera(int completeAfterPolls = 1, const char *name = "Cam") {
    // completeAfterPolls of -1 gives a camera whose captures never complete.
    SimDigitizerScript script = camera(name);
    script.completeAfterPolls = completeAfterPolls;
    return simAddDigitizer(script);
  }

  void *device = nullptr;
};

TEST_F(CameraDevice, SizeLimits) {
  struct Case {
    int width, height, result;
  } cases[] = {{640, 480, 1},
               {1281, 1024, 0},
               {1280, 1025, 0},
               {1280, 1024, 1},
               {0, 480, 0},
               {-64, 48, 0},
               // Sides whose low 16 bits are 1280 x 1500 and 1500 x 1024.
               {-65536 + 1280, -65536 + 1500, 0},
               {-65536 + 1500, 1024, 0},
               // Low 16 bits within the limits: the frame has those sides.
               {-65536 + 320, -65536 + 240, 1}};
  addCamera();
  for (const Case &c : cases) {
    const int widthBefore = CGD_getWidth(device, 0), opensBefore = simDigitizerState(0).opens;
    std::string err = stderrOf(
        [&] { EXPECT_EQ(CGD_setupDevice(device, 0, c.width, c.height), c.result) << c.width; });
    // The sides are compared as 16-bit values. -65536 + 1280 becomes 1280, and -65536 + 1500
    // becomes 1500, which is over 1024 in height, so that case is refused with the message. -65536
    // + 320 becomes 320 and is accepted as 320 x 240.
    if (static_cast<int16_t>(c.width) > 1280 || static_cast<int16_t>(c.height) > 1024) {
      EXPECT_EQ(err, "Requested width or height too large\n");
      EXPECT_EQ(CGD_getWidth(device, 0), widthBefore) << "nothing changed";
      EXPECT_EQ(simDigitizerState(0).opens, opensBefore);
    }
    if (c.result) {
      const int width = static_cast<int16_t>(c.width), height = static_cast<int16_t>(c.height);
      EXPECT_EQ(CGD_getWidth(device, 0), width);
      EXPECT_EQ(CGD_getHeight(device, 0), height);
      // At two bytes per pixel, 320 x 240 gives 153600.
      EXPECT_EQ(CGD_getSize(device, 0), width * height * 2);
    }
    stderrOf([&] { CGD_stopDevice(device, 0); });
    // Each case ends with the digitizer closed, so the next case starts from a fresh open.
    EXPECT_EQ(simDigitizerState(0).openInstances, 0) << c.width;
  }
}

TEST_F(CameraDevice, EmptyFrameSizeFailsAtTheOffscreenWorld) {
  addCamera();
  // A zero width passes the size limit but fails when the offscreen world is made. That is the
  // paramErr (-50) the platform returns for an empty rectangle.
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_setupDevice(device, 0, 0, 480), 0); });
  EXPECT_NE(err.find("QTNewGWorld: err=-50\ncreateOffscreenGWorld failed\n"), std::string::npos)
      << err;
}

TEST_F(CameraDevice, SecondSetupWhileGrabbingIsRefused) {
  addCamera();
  addCamera(1, "Other");
  ASSERT_EQ(CGD_setupDevice(device, 0, 320, 240), 1);
  // One object grabs with one device at a time. Device 1 is refused without ever being opened, and
  // device 0 keeps its 320-wide setup and still delivers.
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_setupDevice(device, 1, 640, 480), 0); });
  EXPECT_EQ(err, "Device 1 already set up\n");
  EXPECT_EQ(CGD_isDeviceSetup(device, 0), 1);
  EXPECT_EQ(CGD_getWidth(device, 0), 320);
  EXPECT_EQ(simDigitizerState(1).opens, 0);
  std::vector<unsigned char> frame(CGD_getSize(device, 0));
  EXPECT_EQ(CGD_getPixels(device, 0, frame.data(), 1, 1), 1);
}

TEST_F(CameraDevice, PixelsBeforeAnySetup) {
  unsigned char destination[16];
  // The 0x5a fill shows that a refused fetch writes nothing to the destination.
  std::memset(destination, 0x5a, sizeof destination);
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_getPixels(device, 0, destination, 1, 1), 0); });
  EXPECT_EQ(err, "CGD_getPixels err: vdgIsGrabbing returned false\n");
  for (unsigned char byte : destination) EXPECT_EQ(byte, 0x5a);
  EXPECT_EQ(CGD_getWidth(device, 0), 0);
  EXPECT_EQ(CGD_getHeight(device, 0), 0);
  EXPECT_EQ(CGD_getSize(device, 0), 0);
  EXPECT_EQ(CGD_isDeviceSetup(device, 0), 0);
}

TEST_F(CameraDevice, CameraThatNeverDeliversGivesUp) {
  addCamera(-1);
  ASSERT_EQ(CGD_setupDevice(device, 0, 64, 48), 1);
  std::vector<unsigned char> frame(CGD_getSize(device, 0), 0x33);
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_getPixels(device, 0, frame.data(), 1, 1), 0); });
  EXPECT_EQ(err, "CGD_getPixels err: too many attempts, giving up\n");
  // One poll plus 30 retries, each retry preceded by a 66000-microsecond pause, before the fetch
  // gives up.
  EXPECT_EQ(simDigitizerState(0).polls, 31);
  EXPECT_EQ(gPauses, std::vector<unsigned>(30, 66000));
  EXPECT_EQ(frame, std::vector<unsigned char>(frame.size(), 0x33));
}

TEST_F(CameraDevice, FrameAtTheThirdPoll) {
  addCamera(3);
  ASSERT_EQ(CGD_setupDevice(device, 0, 64, 48), 1);
  std::vector<unsigned char> frame(CGD_getSize(device, 0));
  EXPECT_EQ(CGD_getPixels(device, 0, frame.data(), 1, 1), 1);
  // Completing at the third poll means two pauses. The counter is 1 because this is the first
  // frame captured; 128 row bytes are 64 pixels at two bytes each.
  EXPECT_EQ(gPauses, std::vector<unsigned>(2, 66000));
  EXPECT_EQ(pattern::readCounter(frame.data(), 128, 64, 48), 1u);
}

TEST_F(CameraDevice, FramesCarryTheAdvancingPattern) {
  addCamera();
  ASSERT_EQ(CGD_setupDevice(device, 0, 320, 240), 1);
  const int size = CGD_getSize(device, 0);
  ASSERT_EQ(size, 320 * 2 * 240);
  std::vector<unsigned char> frame(size);
  for (uint32_t expected = 1; expected <= 3; ++expected) {
    ASSERT_EQ(CGD_getPixels(device, 0, frame.data(), 1, 1), 1);
    // The counter advances by one per delivered frame, and the bars drawn for that counter must
    // match as well.
    EXPECT_EQ(pattern::readCounter(frame.data(), 640, 320, 240), expected);
    EXPECT_TRUE(pattern::barsMatch(frame.data(), 640, 320, 240, expected));
  }
}

TEST_F(CameraDevice, DigitizerFailingEveryPollEndsTheFetch) {
  SimDigitizerScript script = camera("Cam");
  script.compressDoneStatus = -1;
  simAddDigitizer(script);
  ASSERT_EQ(CGD_setupDevice(device, 0, 64, 48), 1);
  unsigned char destination[4] = {1, 2, 3, 4};
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_getPixels(device, 0, destination, 1, 1), 0); });
  std::string oneFailure =
      "vdgPoll error: not grabbing\nvdgPoll err=-1\nCGD_getPixels err: vdgIdle returned -1\n";
  std::string expected;
  // Each failed poll logs three lines and takes no pause. After CGD_MAX_IDLE_ERRORS of them, the
  // fetch stops.
  for (int i = 0; i < CGD_MAX_IDLE_ERRORS; ++i) expected += oneFailure;
  EXPECT_EQ(err, expected + "CGD_getPixels err: too many attempts, giving up\n");
  EXPECT_TRUE(gPauses.empty());
  EXPECT_EQ(destination[0], 1);
}

TEST_F(CameraDevice, FailureWithAFrameEndsTheFetchAtOnce) {
  SimDigitizerScript script = camera("Cam");
  script.releaseStatus = -50;
  simAddDigitizer(script);
  ASSERT_EQ(CGD_setupDevice(device, 0, 64, 48), 1);
  std::vector<unsigned char> frame(CGD_getSize(device, 0), 9);
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_getPixels(device, 0, frame.data(), 1, 1), 0); });
  EXPECT_NE(err.find("CGD_getPixels err: vdgIdle returned -50\n"), std::string::npos);
  // A failure returned together with a frame stops the fetch after the first poll instead of
  // retrying.
  EXPECT_EQ(simDigitizerState(0).polls, 1);
  EXPECT_EQ(frame[0], 9);
}

TEST_F(CameraDevice, NewFramePollHandsTheBufferBack) {
  addCamera();
  ASSERT_EQ(CGD_setupDevice(device, 0, 64, 48), 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(CGD_isFrameNew(device, 0), 1) << i;
  // Each poll that finds a new frame hands its buffer back, so none is held afterwards.
  EXPECT_EQ(simDigitizerState(0).buffersHeld, 0);
  std::vector<unsigned char> frame(CGD_getSize(device, 0));
  EXPECT_EQ(CGD_getPixels(device, 0, frame.data(), 1, 1), 1);
  // The ten frames found by the polls were never decoded.
  EXPECT_EQ(pattern::readCounter(frame.data(), 128, 64, 48), 11u);
}

TEST_F(CameraDevice, NewFramePollWithoutGrab) {
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_isFrameNew(device, 0), 0); });
  EXPECT_EQ(err, "vdgPoll error: not grabbing\nvdgPoll err=-2202\n");
  addCamera(2);
  ASSERT_EQ(CGD_setupDevice(device, 0, 64, 48), 1);
  // Before any setup the poll fails with -2202. With captures completing at the second poll, the
  // first poll after setup reports 0 and the next reports 1.
  EXPECT_EQ(CGD_isFrameNew(device, 0), 0);
  EXPECT_EQ(CGD_isFrameNew(device, 0), 1);
}

TEST_F(CameraDevice, StopKeepsTheLastSizeAndCanRepeat) {
  addCamera();
  ASSERT_EQ(CGD_setupDevice(device, 0, 640, 480), 1);
  EXPECT_GE(CGD_getSize(device, 0), 614400);
  // 640 x 480 at two bytes per pixel is 614400.
  EXPECT_EQ(CGD_getSize(device, 0), 1280 * 480);
  EXPECT_EQ(stderrOf([&] { CGD_stopDevice(device, 0); }), "");
  EXPECT_EQ(CGD_isDeviceSetup(device, 0), 0);
  EXPECT_EQ(simDigitizerState(0).openInstances, 0);
  EXPECT_EQ(CGD_getWidth(device, 0), 640);
  EXPECT_EQ(CGD_getHeight(device, 0), 480);
  // Stopping leaves the size fields as they were, and a second stop prints nothing.
  EXPECT_EQ(CGD_getSize(device, 0), 1280 * 480);
  EXPECT_EQ(stderrOf([&] { CGD_stopDevice(device, 0); }), "");
  // A stopped object can be set up again at another size.
  ASSERT_EQ(CGD_setupDevice(device, 0, 160, 120), 1);
  EXPECT_EQ(CGD_getSize(device, 0), 320 * 120);
}

TEST_F(CameraDevice, FailedSetupsLeaveNoCameraOpen) {
  SimDigitizerScript script = camera("Cam");
  script.timeBaseStatus = -108;
  simAddDigitizer(script);
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_setupDevice(device, 0, 64, 48), 0); });
  EXPECT_EQ(err, "SGGetTimeBase err=-108\nvdgStartGrabbing failed\n");
  // The timeBaseStatus failure comes after grabbing has started, so the device still counts as set
  // up and refuses another setup until CGD_stopDevice.
  EXPECT_EQ(CGD_isDeviceSetup(device, 0), 1) << "counts as grabbing until stopped";
  err = stderrOf([&] { EXPECT_EQ(CGD_setupDevice(device, 0, 64, 48), 0); });
  EXPECT_EQ(err, "Device 0 already set up\n");
  CGD_stopDevice(device, 0);
  EXPECT_EQ(simDigitizerState(0).openInstances, 0);

  // A setup that fails before grabbing, retried without a stop.
  SimDigitizerScript plain = camera("Plain");
  plain.infoStatus = kDigiUnimpErr;
  plain.infoOutputFlags = 0;
  simAddDigitizer(plain);
  // This failure comes in preflight, before grabbing, so each retry runs the setup again instead
  // of being refused.
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = stderrOf([&] { EXPECT_EQ(CGD_setupDevice(device, 1, 64, 48), 0); });
    EXPECT_EQ(err,
              "VDGetDigitizerInfo: not a compressed source device.\nvdgPreflightGrabbing failed\n");
  }
  EXPECT_EQ(simDigitizerState(1).openInstances, 1);
  // The digitizer is opened on both attempts, yet only one instance is counted open.
  EXPECT_EQ(simDigitizerState(1).opens, 2);
}

TEST_F(CameraDevice, SetupOfAMissingCamera) {
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_setupDevice(device, 0, 64, 48), 0); });
  EXPECT_EQ(err, "Device ID 0 too large\ngetDigitizerComponent err=-2202\nvdgInit failed\n");
  // The requested width is recorded even though no digitizer exists, and the later stop prints
  // nothing.
  EXPECT_EQ(CGD_getWidth(device, 0), 64);
  EXPECT_EQ(stderrOf([&] { CGD_stopDevice(device, 0); }), "");
}

TEST_F(CameraDevice, ListingFillsTheNameTable) {
  std::memset(deviceNames, 0, sizeof deviceNames);
  simAddDigitizer(camera("First"));
  // With names taken from its inputs, this digitizer's two inputs add "Input 0" and "Input 1"
  // after "First", three entries in all.
  SimDigitizerScript byInput = camera("Box", 2);
  byInput.deviceFlags = kDigiNameFromInput;
  simAddDigitizer(byInput);
  EXPECT_EQ(CGD_listDevices(), 3);
  EXPECT_STREQ(CGD_getDeviceName(0), "First");
  EXPECT_STREQ(CGD_getDeviceName(1), "Input 0");
  EXPECT_STREQ(CGD_getDeviceName(2), "Input 1");
  EXPECT_STREQ(CGD_getDeviceName(3), "");
  // Indices outside 0..2, whether negative or past the table, give an empty name.
  EXPECT_STREQ(CGD_getDeviceName(-1), "");
  EXPECT_STREQ(CGD_getDeviceName(20), "");
  EXPECT_STREQ(CGD_getDeviceName(INT32_MIN), "");

  // Fewer devices later: the other slots keep their names.
  simClearDigitizers();
  simAddDigitizer(camera("Only"));
  EXPECT_EQ(CGD_listDevices(), 1);
  EXPECT_STREQ(deviceNames[0], "Only");
  // A shorter listing overwrites only the slots it fills, so slot 2 keeps its old name.
  EXPECT_STREQ(deviceNames[2], "Input 1");
}

TEST_F(CameraDevice, MoreThanTwentyDevicesAreCutToTheTable) {
  for (int i = 0; i < 5; ++i) simAddDigitizer(camera("Rack " + std::to_string(i), 5));
  // Five digitizers with five inputs each make 25 entries, which are cut to 20.
  std::string err = stderrOf([&] { EXPECT_EQ(CGD_listDevices(), 20); });
  EXPECT_EQ(err, "CGD_listDevices: only the first 20 of 25 devices are listed\n");
  // Digitizers 0 to 3 fill slots 0 to 19, five each, so slot 19 holds the fourth digitizer's name.
  EXPECT_STREQ(deviceNames[19], "Rack 3");
  // The fifth digitizer is opened once, yet none of its inputs gets a slot.
  EXPECT_EQ(simDigitizerState(4).opens, 1) << "device 20 and on are never named";
}

TEST_F(CameraDevice, SettingsWindowAndNullHandles) {
  EXPECT_EQ(stderrOf([&] { CGD_showSettingsWindow(device, 0); }), "");
  // Null device handles are accepted: delete does nothing, the size reads 0 and setup returns 0.
  CGD_delete(nullptr);
  EXPECT_EQ(CGD_getSize(nullptr, 0), 0);
  EXPECT_EQ(CGD_setupDevice(nullptr, 0, 64, 48), 0);
}

}  // namespace
