// A fresh set of simulated digitizers for each test, and stderr capture.
#ifndef CAMGRABD_TESTS_SIM_FIXTURE_H
#define CAMGRABD_TESTS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "camera_device.h"
#include "sim/sim_digitizer.h"

// Clears the simulated digitizers before installing their backend and again after each test, and
// resets the verbose level and pause function so these global settings do not carry into the next
// test.
class SimDigitizers : public ::testing::Test {
 protected:
  void SetUp() override {
    simClearDigitizers();
    setDigitizerBackend(simDigitizerBackend());
    CGD_setVerbose(0);
  }
  void TearDown() override {
    CGD_setVerbose(0);
    CGD_setPauseFunction(nullptr);
    simClearDigitizers();
    setDigitizerBackend(nullptr);
  }

  // A script with the given name, inputs named Input 0 to Input n-1, and completeAfterPolls set to
  // 1.
  static SimDigitizerScript camera(std::string name, int inputs = 1) {
    SimDigitizerScript script;
    script.name = std::move(name);
    script.inputNames.clear();
    for (int i = 0; i < inputs; ++i) script.inputNames.push_back("Input " + std::to_string(i));
    script.completeAfterPolls = 1;
    return script;
  }

  // What `run` prints on standard error.
  template <typename Run>
  static std::string stderrOf(Run run) {
    ::testing::internal::CaptureStderr();
    run();
    return ::testing::internal::GetCapturedStderr();
  }
};

#endif
