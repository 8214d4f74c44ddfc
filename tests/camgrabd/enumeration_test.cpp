/*
 * Drives the digitizer enumeration calls against simulated digitizers from the SimDigitizers
 * fixture, using `stderrOf` to check each diagnostic line exactly. `vdgGetNumberOfInputs` counts
 * the inputs of every digitizer that opens. `getDigitizerComponent` turns a flat device index into
 * one digitizer, rewrites the index to an input within it, and leaves only that digitizer open
 * until `releaseDigitizerComponent`. `vdgGetDeviceNameAndFlags` opens a digitizer, reads a name
 * and flags into caller buffers, and closes it again.
 */
#include <cstring>
#include <string>

#include "digitizer_enumeration.h"
#include "sim_fixture.h"

namespace {

using Enumeration = SimDigitizers;

int16_t deviceCount() {
  // Starting at -1 means a call that never writes the count shows up as -1 rather than as a
  // believable 0.
  int16_t count = -1;
  EXPECT_EQ(vdgGetNumberOfInputs(&count), 0);
  return count;
}

TEST_F(Enumeration, NoDigitizersMeansNoDevices) {
  EXPECT_EQ(deviceCount(), 0);
  int index = 0;
  ComponentInstance instance = nullptr;
  std::string err =
      stderrOf([&] { EXPECT_EQ(getDigitizerComponent(&index, &instance), kNoGrabErr); });
  // With no digitizers even index 0 is out of range, and no instance is handed back.
  EXPECT_EQ(err, "Device ID 0 too large\n");
  EXPECT_EQ(instance, nullptr);
}

TEST_F(Enumeration, IndexesRunOverTheInputsOfAllDigitizers) {
  simAddDigitizer(camera("One", 1));
  simAddDigitizer(camera("Two", 2));
  EXPECT_EQ(deviceCount(), 3);

  struct Case {
    int device, digitizer, input;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}};
  for (const Case &c : cases) {
    int index = c.device;
    ComponentInstance instance = nullptr;
    ASSERT_EQ(getDigitizerComponent(&index, &instance), 0) << c.device;
    EXPECT_EQ(index, c.input) << c.device;
    EXPECT_EQ(simDigitizerState(c.digitizer).openInstances, 1) << c.device;
    // Only the digitizer that owns the index stays open; the one passed over during the search has
    // been closed again.
    EXPECT_EQ(simDigitizerState(1 - c.digitizer).openInstances, 0) << c.device;
    // Releasing after each case means the next case starts with nothing open.
    EXPECT_EQ(releaseDigitizerComponent(instance), 0);
  }

  int index = 3;
  ComponentInstance instance = nullptr;
  std::string err =
      stderrOf([&] { EXPECT_EQ(getDigitizerComponent(&index, &instance), kNoGrabErr); });
  EXPECT_EQ(err, "Device ID 3 too large\n");
  // A search that runs past the last input closes every digitizer it opened on the way.
  EXPECT_EQ(simDigitizerState(0).openInstances + simDigitizerState(1).openInstances, 0);
}

TEST_F(Enumeration, NegativeIndexNamesNoDevice) {
  simAddDigitizer(camera("One"));
  int index = -1;
  ComponentInstance instance = nullptr;
  std::string err =
      stderrOf([&] { EXPECT_EQ(getDigitizerComponent(&index, &instance), kNoGrabErr); });
  EXPECT_EQ(err, "Device ID -1 too large\n");
  // A negative index is refused before any digitizer is opened, and it prints the same message as
  // an index that is too large.
  EXPECT_EQ(simDigitizerState(0).opens, 0);
}

// A digitizer that fails to open adds none of its 2 inputs. The verbose trace names each component
// by type, subtype and manufacturer, and "simd, test" comes from the `camera` defaults.
TEST_F(Enumeration, DigitizerThatWillNotOpenIsPassedOver) {
  SimDigitizerScript broken = camera("Broken", 2);
  broken.failOpen = true;
  broken.subtype = FOUR_CC('b', 'r', 'k', 'n');
  broken.manufacturer = FOUR_CC('a', 'c', 'm', 'e');
  simAddDigitizer(broken);
  simAddDigitizer(camera("Good"));
  CGD_setVerbose(1);
  std::string err = stderrOf([&] { EXPECT_EQ(deviceCount(), 1); });
  EXPECT_EQ(err,
            "OpenComponent: vdig, brkn, acme\n...failed to open!\n"
            "OpenComponent: vdig, simd, test\n");
  CGD_setVerbose(0);
  EXPECT_EQ(stderrOf([&] { deviceCount(); }), "");
}

// A digitizer whose input count cannot be read adds 0 to the count, and index 0 falls through to
// the next digitizer. The failed one is closed both times, and the error is printed on every pass.
TEST_F(Enumeration, UnreadableInputCountTakesNoIndexesAndIsClosed) {
  SimDigitizerScript mute = camera("Mute", 3);
  mute.inputCountStatus = -50;
  simAddDigitizer(mute);
  simAddDigitizer(camera("Good"));
  std::string err = stderrOf([&] { EXPECT_EQ(deviceCount(), 1); });
  EXPECT_EQ(err, "VDGetNumberOfInputs err=-50\n");

  int index = 0;
  ComponentInstance instance = nullptr;
  err = stderrOf([&] { ASSERT_EQ(getDigitizerComponent(&index, &instance), 0); });
  EXPECT_EQ(err, "VDGetNumberOfInputs err=-50\n");
  EXPECT_EQ(simDigitizerState(0).openInstances, 0);
  EXPECT_EQ(simDigitizerState(1).openInstances, 1);
  releaseDigitizerComponent(instance);
}

TEST_F(Enumeration, VerboseTraceOfAnIndexSearch) {
  simAddDigitizer(camera("One", 1));
  simAddDigitizer(camera("Two", 2));
  CGD_setVerbose(1);
  int index = 2;
  ComponentInstance instance = nullptr;
  std::string err = stderrOf([&] { ASSERT_EQ(getDigitizerComponent(&index, &instance), 0); });
  // Index 2 passes One (1 input) and lands on Two. The final line repeats the requested index, not
  // the input number within Two.
  EXPECT_EQ(err,
            "Getting digitizer component 2\n"
            "OpenComponent: vdig, simd, test\n...found 1 video digitizer input(s)\n"
            "OpenComponent: vdig, simd, test\n...found 2 video digitizer input(s)\n"
            "...got digitizer component 2\n");
  releaseDigitizerComponent(instance);
}

TEST_F(Enumeration, ClosingADisconnectedDigitizer) {
  SimDigitizerScript gone = camera("Gone");
  gone.closeStatus = kDeviceNotConnectedErr;
  simAddDigitizer(gone);
  std::string err = stderrOf([&] { EXPECT_EQ(deviceCount(), 1); });
  // A close that reports 704 is printed but is not fatal: the digitizer still counts, and
  // releasing nullptr returns 0.
  EXPECT_EQ(err, "Error 704: Device not connected\nreleaseDigitizerComponent err=704\n");
  EXPECT_EQ(releaseDigitizerComponent(nullptr), 0);
}

struct NameCase {
  const char *label;
  uint32_t deviceFlags;
  OSErr nameAndFlagsStatus;
  const char *expectedName;
  uint32_t expectedFlags;
};

TEST_F(Enumeration, DeviceNamesComeFromDigitizerOrInput) {
  // Without `kDigiNameFromInput` the digitizer's own name is used. With that flag the input name
  // is used and the flags are passed through. When the name-and-flags query fails, the input name
  // is used and flags read 1.
  const NameCase cases[] = {
      {"digitizer name", 0, noErr, "Camera", 0},
      {"flag bit 0", kDigiNameFromInput | 4, noErr, "Input 0", kDigiNameFromInput | 4},
      {"failed query", 0, -50, "Input 0", 1},
  };
  for (const NameCase &c : cases) {
    simClearDigitizers();
    SimDigitizerScript script = camera("Camera");
    script.deviceFlags = c.deviceFlags;
    script.nameAndFlagsStatus = c.nameAndFlagsStatus;
    simAddDigitizer(script);
    char name[256];
    // Filling with 'x' shows that the terminator is really written.
    std::memset(name, 'x', sizeof name);
    // On entry the length is the buffer's capacity. On return it is the name length plus the NUL,
    // for example 7 for "Camera".
    long length = 255;
    uint32_t flags = 99;
    EXPECT_EQ(vdgGetDeviceNameAndFlags(0, name, &length, &flags), 0) << c.label;
    EXPECT_STREQ(name, c.expectedName) << c.label;
    EXPECT_EQ(length, static_cast<long>(std::strlen(c.expectedName) + 1)) << c.label;
    EXPECT_EQ(flags, c.expectedFlags) << c.label;
    // Each name query closes the digitizer it opened.
    EXPECT_EQ(simDigitizerState(0).openInstances, 0) << c.label;
  }
}

TEST_F(Enumeration, LongNameIsCutToTheBuffer) {
  simAddDigitizer(camera(std::string(255, 'n')));
  char name[256];
  std::memset(name, 'x', sizeof name);
  long length = 255;
  EXPECT_EQ(vdgGetDeviceNameAndFlags(0, name, &length, nullptr), 0);
  // The copy fits the capacity including the NUL: 255 bytes of room hold 254 characters plus a
  // terminator, and the byte after that is left alone.
  EXPECT_EQ(std::string(name), std::string(254, 'n'));
  EXPECT_EQ(length, 255);
  EXPECT_EQ(name[255], 'x');
}

TEST_F(Enumeration, QueryWithoutBufferOnlySetsTheLength) {
  simAddDigitizer(camera("Twelve chars"));
  long length = 255;
  EXPECT_EQ(vdgGetDeviceNameAndFlags(0, nullptr, &length, nullptr), 0);
  // With no buffer, only the needed size is reported: 12 characters plus the NUL gives 13.
  EXPECT_EQ(length, 13);

  // A buffer without room for the NUL is treated the same way.
  char name[4] = {'a', 'b', 'c', 'd'};
  length = 0;
  EXPECT_EQ(vdgGetDeviceNameAndFlags(0, name, &length, nullptr), 0);
  EXPECT_EQ(length, 13);
  EXPECT_EQ(std::string(name, 4), "abcd");
}

// A failed input-name read prints the error but still returns 0, and it leaves the name, length
// and flags as they were.
TEST_F(Enumeration, FailedNameQueriesWriteNothing) {
  SimDigitizerScript script = camera("Camera");
  script.deviceFlags = kDigiNameFromInput;
  script.inputNameStatus = -43;
  simAddDigitizer(script);
  char name[8] = "keep";
  long length = 255;
  uint32_t flags = 7;
  std::string err =
      stderrOf([&] { EXPECT_EQ(vdgGetDeviceNameAndFlags(0, name, &length, &flags), 0); });
  EXPECT_EQ(err, "VDGetInputName err=-43\n");
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(length, 255);
  EXPECT_EQ(flags, 7u);

  err =
      stderrOf([&] { EXPECT_EQ(vdgGetDeviceNameAndFlags(1, name, &length, &flags), kNoGrabErr); });
  // An out-of-range index makes the name query return `kNoGrabErr`, printed as -2202.
  EXPECT_EQ(err, "Device ID 1 too large\ngetDigitizerComponent err=-2202\n");

  err = stderrOf([&] { EXPECT_EQ(vdgGetDeviceNameAndFlags(0, name, nullptr, &flags), 0); });
  // A null length pointer is reported and returns 0, and the digitizer is still not left open.
  EXPECT_EQ(err, "vdgGetDeviceName: NULL pointer error\n");
  EXPECT_EQ(simDigitizerState(0).openInstances, 0);
}

}  // namespace
