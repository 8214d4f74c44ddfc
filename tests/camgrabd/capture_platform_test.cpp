/*
 * Exercises the simulated capture platform on its own: the test-pattern codec, decoder error
 * handling, digitizer component lookup, offscreen worlds and handles. The codec tests draw a
 * pattern with simDrawTestPattern, compress it with simCompressFrame, and feed it back through
 * simDecodeFrame with an ImageDescription. The other tests call the platform functions directly
 * and compare the codes they return, such as paramErr, nilHandleErr, kCodecErr and kNoCodecErr.
 */
#include <cstring>
#include <vector>

#include "pattern_reader.h"
#include "platform/capture_platform.h"
#include "sim_fixture.h"

namespace {

using CapturePlatform = SimDigitizers;

std::vector<uint8_t> drawPattern(uint32_t counter, int width, int height) {
  // Rows hold whole pixel pairs of four bytes each. A width of 17 takes 9 pairs, or 36 bytes per
  // row, so 24 rows make 864 bytes.
  std::vector<uint8_t> picture(static_cast<size_t>((width + 1) / 2 * 4) * height);
  simDrawTestPattern(counter, width, height, picture.data(), (width + 1) / 2 * 4);
  return picture;
}

TEST_F(CapturePlatform, CodecRoundTrip) {
  for (int width : {2, 17, 64, 320}) {
    const int height = 24;
    std::vector<uint8_t> picture = drawPattern(1234, width, height);
    std::vector<char> frame = simCompressFrame(picture.data(), width, height);
    if (width == 320) {
      // The wide pattern must compress to under a quarter of its raw size.
      EXPECT_LT(frame.size(), picture.size() / 4) << width;
    }
    // Fields are set by position. The width here must match the one the frame was encoded with.
    ImageDescription desc{
        sizeof(ImageDescription), kSimCodecType, static_cast<int16_t>(width), height, 0, 24};
    std::vector<uint8_t> decoded(picture.size());
    ASSERT_EQ(simDecodeFrame(&desc, frame.data(), static_cast<long>(frame.size()), decoded.data(),
                             (width + 1) / 2 * 4),
              0);
    EXPECT_EQ(decoded, picture) << width;
  }
  // The counter 1234 drawn into a 64 x 48 picture reads back, and bars drawn for 1235 do not match
  // it.
  std::vector<uint8_t> picture = drawPattern(1234, 64, 48);
  EXPECT_EQ(pattern::readCounter(picture.data(), 128, 64, 48), 1234u);
  EXPECT_TRUE(pattern::barsMatch(picture.data(), 128, 64, 48, 1234));
  EXPECT_FALSE(pattern::barsMatch(picture.data(), 128, 64, 48, 1235));
}

TEST_F(CapturePlatform, DecoderRejectsDamagedFrames) {
  std::vector<uint8_t> picture = drawPattern(7, 32, 16);
  const std::vector<char> good = simCompressFrame(picture.data(), 32, 16);
  ImageDescription desc{sizeof(ImageDescription), kSimCodecType, 32, 16, 0, 24};
  struct Case {
    const char *label;
    std::vector<char> frame;
    int16_t width;
  } cases[] = {
      {"truncated run", std::vector<char>(good.begin(), good.end() - 3), 32},
      {"missing runs", std::vector<char>(good.begin(), good.end() - 6), 32},
      {"header only", std::vector<char>(good.begin(), good.begin() + 12), 32},
      {"short header", std::vector<char>(good.begin(), good.begin() + 5), 32},
      {"other size", good, 30},
      {"extra run",
       [&] {
         auto f = good;
         // Appends the frame's last six bytes a second time.
         f.insert(f.end(), good.end() - 6, good.end());
         return f;
       }(),
       32},
      {"zero count",
       [&] {
         auto f = good;
         // Bytes 12 and 13 are changed in both this case and the next; the labels say what each
         // value does to the run there.
         f[12] = 0;
         f[13] = 0;
         return f;
       }(),
       32},
      {"run past the end",
       [&] {
         auto f = good;
         f[12] = char(0xff);
         f[13] = char(0xff);
         return f;
       }(),
       32},
  };
  for (const Case &c : cases) {
    desc.width = c.width;
    // Every damaged case must fail with kCodecErr. out holds 16 rows of 64 bytes, enough for 32
    // pixels.
    std::vector<uint8_t> out(64 * 16, 0);
    EXPECT_EQ(
        simDecodeFrame(&desc, c.frame.data(), static_cast<long>(c.frame.size()), out.data(), 64),
        kCodecErr)
        << c.label;
  }
  // With the width restored, a description of another codec type is refused with kNoCodecErr
  // rather than decoded.
  desc.width = 32;
  desc.cType = FOUR_CC('y', 'u', 'v', '2');
  std::vector<uint8_t> out(64 * 16);
  EXPECT_EQ(simDecodeFrame(&desc, good.data(), static_cast<long>(good.size()), out.data(), 64),
            kNoCodecErr);
}

TEST_F(CapturePlatform, ComponentSearchFiltersAndOrders) {
  SimDigitizerScript a = camera("A");
  a.manufacturer = FOUR_CC('m', 'k', 'r', 'a');
  SimDigitizerScript b = camera("B");
  b.manufacturer = FOUR_CC('m', 'k', 'r', 'b');
  simAddDigitizer(a);
  simAddDigitizer(b);
  ComponentDescription any = {kVideoDigitizerComponentType, 0, 0, 0, 0};
  Component first = FindNextComponent(nullptr, &any);
  // The search continues after the component it is given, so two calls return the digitizers in
  // the order they were added, and a third returns null.
  Component second = FindNextComponent(first, &any);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(FindNextComponent(second, &any), nullptr);
  ComponentDescription d{};
  EXPECT_EQ(GetComponentInfo(second, &d, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(d.componentManufacturer, FOUR_CC('m', 'k', 'r', 'b'));
  // A nonzero manufacturer narrows the search, while the zero fields in any match both digitizers.
  ComponentDescription onlyB = {kVideoDigitizerComponentType, 0, FOUR_CC('m', 'k', 'r', 'b'), 0, 0};
  EXPECT_EQ(FindNextComponent(nullptr, &onlyB), second);

  // The sequence grabber is always there, even without a backend.
  setDigitizerBackend(nullptr);
  // Without a backend no digitizer is found, yet the default sequence grabber still opens.
  EXPECT_EQ(FindNextComponent(nullptr, &any), nullptr);
  ComponentInstance grabber = OpenDefaultComponent(kSequenceGrabberComponentType, 0);
  ASSERT_NE(grabber, nullptr);
  EXPECT_EQ(VDSetInput(grabber, 0), paramErr) << "a grabber is not a digitizer";
  EXPECT_EQ(CloseComponent(grabber), 0);
}

TEST_F(CapturePlatform, OffscreenWorlds) {
  GWorldPtr world = nullptr;
  Rect bounds = {0, 0, 4, 5};
  // The 'raw ' pixel format is refused with paramErr.
  EXPECT_EQ(QTNewGWorld(&world, FOUR_CC('r', 'a', 'w', ' '), &bounds, nullptr, nullptr, 0),
            paramErr);
  Rect empty = {0, 0, 0, 5};
  EXPECT_EQ(QTNewGWorld(&world, k422YpCbCr8PixelFormat, &empty, nullptr, nullptr, 0), paramErr);
  // The refused calls leave world null.
  EXPECT_EQ(world, nullptr);
  ASSERT_EQ(QTNewGWorld(&world, k422YpCbCr8PixelFormat, &bounds, nullptr, nullptr, 0), 0);
  PixMapHandle pm = GetGWorldPixMap(world);
  // The Rect is top, left, bottom, right: 4 rows by 5 columns. Five pixels round up to three pairs
  // of four bytes, which gives 12 bytes per row.
  EXPECT_EQ(GetPixRowBytes(pm), 12) << "odd widths take whole pixel pairs";
  EXPECT_TRUE(LockPixels(pm));
  SetGWorld(world, nullptr);
  EraseRect(&bounds);
  SetGWorld(nullptr, nullptr);
  const uint8_t *pixels = reinterpret_cast<uint8_t *>(GetPixBaseAddr(pm));
  // EraseRect fills with white, luma 235 and neutral chroma 128. Byte 3 * 12 + 8 lies in the last
  // row, at the third pair.
  EXPECT_EQ(pixels[0], 235);
  EXPECT_EQ(pixels[1], 128);
  EXPECT_EQ(pixels[3 * 12 + 8], 235) << "last pixel's luma";
  EXPECT_EQ(pixels[3 * 12 + 9], 128) << "last pixel's blue chroma";
  UnlockPixels(pm);
  DisposeGWorld(world);
}

TEST_F(CapturePlatform, Handles) {
  Handle h = NewHandle(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 0);
  EXPECT_EQ(SetHandleSize(h, 10), 0);
  EXPECT_EQ(GetHandleSize(h), 10);
  // Growing a handle zero-fills the new bytes, as the check of byte 9 shows.
  EXPECT_EQ((*h)[9], 0);
  EXPECT_EQ(SetHandleSize(h, -1), paramErr);
  DisposeHandle(h);
  EXPECT_EQ(NewHandle(-1), nullptr);
  // A null handle gives nilHandleErr from SetHandleSize, and DisposeHandle accepts null.
  EXPECT_EQ(SetHandleSize(nullptr, 1), nilHandleErr);
  DisposeHandle(nullptr);
}

}  // namespace
