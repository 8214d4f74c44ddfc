// Simulated video digitizers: a scriptable backend for tests and for the
// camgrabd-sim server. Each digitizer captures a moving test pattern with
// its frame counter drawn in it, compresses it, and the backend's decoder
// turns it back into 'yuvs' pixels.
#ifndef CAMGRABD_SIM_DIGITIZER_H
#define CAMGRABD_SIM_DIGITIZER_H

#include <string>
#include <vector>

#include "../platform/digitizer_backend.h"

#define kSimCodecType FOUR_CC('r', 'l', 'y', 'v') /* run-length 'yuvs' pixel pairs */

// What one simulated digitizer does. Statuses other than 0 are answered by
// the matching call.
struct SimDigitizerScript {
  std::string name = "Simulated Camera";
  uint32_t deviceFlags = 0;  // bit 0: the input's name names the device
  OSType subtype = FOUR_CC('s', 'i', 'm', 'd');
  OSType manufacturer = FOUR_CC('t', 'e', 's', 't');
  std::vector<std::string> inputNames = {"Composite"};  // one device per input
  bool failOpen = false;
  OSErr inputCountStatus = noErr;
  OSErr nameAndFlagsStatus = noErr;
  OSErr inputNameStatus = noErr;
  OSErr infoStatus = noErr;
  uint32_t infoOutputFlags = kDigiOutDoesCompress;  // written whatever infoStatus is
  OSErr maxSrcRectStatus = noErr;
  Rect maxSrcRect = {0, 0, 480, 640};
  OSErr resetStatus = noErr;             // kDigiUnimpErr: a webcam without reset
  OSErr channelStatus = noErr;           // kNoChannelErr: busy while this digitizer is open
  OSErr timeBaseStatus = noErr;          // the grabber's time base
  OSErr sequenceTimeBaseStatus = noErr;  // attaching the time base to a sequence
  OSErr compressDoneStatus = noErr;
  OSErr releaseStatus = noErr;
  OSErr closeStatus = noErr;   // 704: device not connected
  bool yuv2 = false;           // frames described as 'yuv2' (signed chroma)
  bool corruptFrames = false;  // frames the decoder rejects
  // 0: frames at a steady framesPerSecond; k > 0: a queued capture completes
  // at the k-th poll; -1: never.
  int completeAfterPolls = 0;
  double framesPerSecond = 30.0;
};

// What a digitizer has seen so far (since it was added).
struct SimDigitizerState {
  int openInstances = 0;  // currently open
  int opens = 0;          // successful opens in all
  long framesCaptured = 0;
  int16_t input = -1;
  bool compressing = false;
  Fixed frameRate = -1;
  Rect digitizerRect = {0, 0, 0, 0};
  Rect compressionBounds = {0, 0, 0, 0};
  int buffersHeld = 0;  // completed captures not handed back
  int polls = 0;
};

void simClearDigitizers();
int simAddDigitizer(const SimDigitizerScript &script);  // returns its index
SimDigitizerState simDigitizerState(int index);
const DigitizerBackend *simDigitizerBackend();

// Two cameras with distinct names delivering the pattern at 30 frames/s.
void simInstallDefaultScenario();

// The test pattern: colour bars moving with the counter, the counter's low
// 16 bits as a stripe of 16 cells across the top eighth (bright = 1, most
// significant first) and the counter in digits below it.
void simDrawTestPattern(uint32_t counter, int width, int height, uint8_t *yuvs, long rowBytes);

// The frame codec: 'yuvs' pixels to run-length data and back.
std::vector<char> simCompressFrame(const uint8_t *yuvs, int width, int height);
OSErr simDecodeFrame(const ImageDescription *desc, const void *data, long dataSize, uint8_t *yuvs,
                     long rowBytes);

#endif
