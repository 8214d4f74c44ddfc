// Every exported pixsift filter on arbitrary sizes and contents, once on each
// instruction-set path this CPU runs (forced through the test seam of
// cpu_path.h). The paths must give the same outputs bit for bit (any NaN
// counts as one value: the order of a commutative operation picks its
// payload), and none may touch memory outside the arrays the calling
// contract gives it, which ASan checks.
//
// Input: one byte choosing the filter, then that filter's parameter bytes,
// then the contents. The contents fill every array of the call in turn and
// start again from their first byte when they run out (all zeros when there
// are none), so a short input still makes a frame of any size.
#include <opencv2/core/types_c.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu_path.h"
#include "pixsift.h"

namespace {

using pixsift::CpuPath;

// The contents: an endless stream made by repeating the input's tail.
class Contents {
 public:
  Contents(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() {
    if (size_ == 0) return 0;
    const uint8_t value = data_[at_];
    at_ = at_ + 1 == size_ ? 0 : at_ + 1;
    return value;
  }
  // Bytes of which only the bits of `keep` are left: the parameter that
  // chose `keep` decides how many are 0 (none set: all of them).
  std::vector<uint8_t> bytes(size_t count, uint8_t keep = 0xff) {
    std::vector<uint8_t> values(count);
    for (uint8_t &v : values) v = byte() & keep;
    return values;
  }
  // Floats in 0 .. 1, 65536 steps, as the colour conversions write them.
  std::vector<float> unitFloats(size_t count) {
    std::vector<float> values(count);
    for (float &v : values) v = static_cast<float>(word()) / 65535.0f;
    return values;
  }
  // Floats of -128 .. 128 in steps of 1 / 256.
  std::vector<float> smallFloats(size_t count) {
    std::vector<float> values(count);
    for (float &v : values) v = static_cast<float>(static_cast<int16_t>(word())) / 256.0f;
    return values;
  }
  // Any bits, infinities and NaNs included.
  std::vector<float> anyFloats(size_t count) {
    std::vector<float> values(count);
    for (float &v : values) {
      const uint32_t bits = static_cast<uint32_t>(word()) << 16 | word();
      std::memcpy(&v, &bits, sizeof v);
    }
    return values;
  }

 private:
  uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }

  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// The parameters, then the rest as contents.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int below(int limit) { return byte() % limit; }
  Contents contents() const { return Contents(data_ + at_, size_ - at_); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// The outputs of one run, as bytes.
class Result {
 public:
  void add(const void *data, size_t bytes) {
    if (bytes == 0) return;  // data may be null
    const auto *begin = static_cast<const uint8_t *>(data);
    bytes_.insert(bytes_.end(), begin, begin + bytes);
  }
  template <typename T>
  void add(const std::vector<T> &values) {
    add(values.data(), values.size() * sizeof(T));
  }
  void add(int value) { add(&value, sizeof value); }
  void addFloats(const float *values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const float v = std::isnan(values[i]) ? NAN : values[i];
      add(&v, sizeof v);
    }
  }
  void add(const std::vector<float> &values) { addFloats(values.data(), values.size()); }
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

size_t product(int a, int b) { return static_cast<size_t>(a) * static_cast<size_t>(b); }

// applyGaussianBlur on planes of interleaved channels with gaps after the
// lines, or stored column by column; invalid sigmas and kernel sizes too.
Result blur(Input &in) {
  const int lines = in.below(48);
  const int length = in.below(80);
  const int kernelSize = in.below(36);
  const float sigma = (in.byte() - 16) / 8.0f;
  const uint8_t layout = in.byte();
  const bool columns = layout & 1;  // line l, sample s at l + s * lines
  const int sampleStride = columns ? lines : 1 + (layout >> 1) % 3;
  const int lineStride = columns ? 1 : length * sampleStride + (layout >> 3) % 4;
  const bool anyBits = layout & 0x20;
  Contents c = in.contents();
  const size_t floats = columns ? product(lines, length) : product(lines, lineStride);
  std::vector<float> plane = anyBits ? c.anyFloats(floats) : c.smallFloats(floats);
  Result r;
  r.add(
      applyGaussianBlur(plane.data(), lines, length, lineStride, sampleStride, sigma, kernelSize));
  r.add(plane);
  return r;
}

// The samples of one frame, in 0 .. 1.
struct Frame {
  std::vector<float> channel[3];
};

// Mode records near the first frame's samples (so that some match), with
// variances below, within and above the limits and weights from 0 up, tiny
// ones included, in any order.
void setModes(PixelBackgroundModel *model, const Frame &first, Contents &c) {
  for (int i = 0; i < model->pixelCount; ++i) {
    model->modeCounts[i] = c.byte() % 5;
    for (int k = 0; k < 4; ++k) {
      BackgroundMode &mode = model->modes[4 * static_cast<size_t>(i) + k];
      mode.variance = c.byte() / 4.0f;
      for (int j = 0; j < 3; ++j) {
        mode.mean[j] = 255.0f * first.channel[j][i] + static_cast<int8_t>(c.byte()) / 4.0f;
      }
      const uint8_t weight = c.byte();
      mode.weight = weight < 16 ? weight * 1e-4f : weight / 255.0f;
    }
  }
}

// A model that starts empty, primed, or from records set by hand, then
// learns up to four frames that move by small steps from the first.
Result backgroundModel(Input &in) {
  const int width = in.below(100);
  const int height = in.below(6);
  const int frames = 1 + in.below(4);
  const int start = in.below(3);  // 0 empty, 1 primed, 2 records set
  const uint8_t slow = in.byte();
  Contents c = in.contents();
  const size_t pixels = product(width, height);
  PixelBackgroundModel *model = cvCreatePixelBackgroundGMM(width, height);
  if (model == nullptr) __builtin_trap();

  std::vector<Frame> frame(frames);
  for (auto &channel : frame[0].channel) channel = c.unitFloats(pixels);
  for (int f = 1; f < frames; ++f) {
    for (int j = 0; j < 3; ++j) {
      frame[f].channel[j] = frame[f - 1].channel[j];
      for (float &v : frame[f].channel[j]) {
        v = std::fmin(1.0f, std::fmax(0.0f, v + static_cast<int8_t>(c.byte()) / 2048.0f));
      }
    }
  }
  if (start == 1) {
    cvSetPixelBackgroundGMM(model, frame[0].channel[0].data(), frame[0].channel[1].data(),
                            frame[0].channel[2].data());
  } else if (start == 2) {
    setModes(model, frame[0], c);
  }

  Result r;
  for (const Frame &f : frame) {
    const std::vector<uint8_t> rate = c.bytes(pixels, slow);
    std::vector<uint8_t> foreground(pixels), shadow(pixels);
    cvUpdatePixelBackgroundGMM(model, rate.data(), f.channel[0].data(), f.channel[1].data(),
                               f.channel[2].data(), foreground.data(), shadow.data());
    r.add(foreground);
    r.add(shadow);
  }
  r.add(model->modeCounts, pixels);
  r.addFloats(reinterpret_cast<const float *>(model->modes), pixels * 4 * 5);
  r.addFloats(&model->backgroundThreshold, 1);
  r.addFloats(&model->initialVariance, 1);
  cvReleasePixelBackgroundGMM(&model);
  return r;
}

// RGBtoYCbCr and RGBtoCieL on the same packed RGB, up to 2000 pixels (the
// wide conversions work in chunks of 256 and fetch 2 KB ahead).
Result colour(Input &in) {
  const int width = in.below(400);
  const int height = in.below(6);
  Contents c = in.contents();
  const size_t pixels = product(width, height);
  const std::vector<uint8_t> rgb = c.bytes(3 * pixels);
  std::vector<float> y(pixels), cb(pixels), cr(pixels);
  std::vector<uint8_t> lightness(pixels);
  RGBtoYCbCr(width, height, rgb.data(), y.data(), cb.data(), cr.data());
  RGBtoCieL(width, height, rgb.data(), lightness.data());
  Result r;
  r.add(y);
  r.add(cb);
  r.add(cr);
  r.add(lightness);
  return r;
}

// ConvertAll with any decay step, into its own history or a separate one.
Result changeHistory(Input &in) {
  const int width = in.below(70);
  const int height = in.below(6);
  const int decay = static_cast<int16_t>(in.byte() << 8 | in.byte());
  const bool inPlace = in.byte() & 1;
  Contents c = in.contents();
  const size_t pixels = product(width, height);
  const std::vector<float> current = c.unitFloats(pixels);
  const std::vector<float> previous = c.unitFloats(pixels);
  std::vector<float> history = c.unitFloats(pixels);
  std::vector<float> separate(pixels);
  std::vector<uint8_t> quiet = c.bytes(pixels);
  std::vector<uint8_t> mask(pixels);
  std::vector<float> &out = inPlace ? history : separate;
  ConvertAll(width, height, current.data(), previous.data(), decay, history.data(), out.data(),
             quiet.data(), mask.data());
  Result r;
  r.add(out);
  r.add(quiet);
  r.add(mask);
  return r;
}

// An image header over its own storage, rows padded.
struct Image {
  Image(int width, int height, int sampleBytes, int padding, Contents &c, bool floats)
      : storage(product(height, width * sampleBytes + padding)) {
    std::memset(&header, 0, sizeof header);
    header.nSize = sizeof(IplImage);
    header.width = width;
    header.height = height;
    header.widthStep = width * sampleBytes + padding;
    if (floats) {
      const std::vector<float> values = c.smallFloats(storage.size() / sizeof(float));
      if (!values.empty()) std::memcpy(storage.data(), values.data(), storage.size());
    } else {
      storage = c.bytes(storage.size(), 1);
    }
    header.imageData = reinterpret_cast<char *>(storage.data());
  }
  IplImage *ipl() { return &header; }

  std::vector<uint8_t> storage;
  IplImage header;
};

// BackgroundBlend, BackgroundLighting and BackgroundEdgeMask, the later
// images larger than the first, which sets the area visited.
Result backgroundCompensation(Input &in) {
  const int width = in.below(40);
  const int height = in.below(8);
  const int wider = in.below(3);
  const int padding = 4 * in.below(3);
  const float threshold = in.byte() / 16.0f;
  const int hold = in.below(16);
  const int decay = in.below(8);
  const float rate = in.byte() / 255.0f;
  Contents c = in.contents();
  auto floats = [&](int extra) {
    return Image(width + extra, height + extra, 4, padding, c, true);
  };
  Image frame = floats(0), reference = floats(wider), timer = floats(wider),
        background = floats(wider), aY = floats(wider), bX = floats(wider), bY = floats(wider),
        similarity = floats(wider);
  Image mask(width + wider, height + wider, 1, padding, c, false);
  Image edges(width + wider, height + wider, 1, padding, c, false);
  BackgroundBlend(frame.ipl(), reference.ipl(), timer.ipl(), mask.ipl(), background.ipl(),
                  threshold, hold, decay, rate);
  BackgroundLighting(frame.ipl(), aY.ipl(), bX.ipl(), bY.ipl(), similarity.ipl());
  BackgroundEdgeMask(frame.ipl(), aY.ipl(), bX.ipl(), bY.ipl(), threshold, edges.ipl());
  Result r;
  for (const Image *image : {&timer, &background, &similarity}) {
    r.addFloats(reinterpret_cast<const float *>(image->storage.data()),
                image->storage.size() / sizeof(float));
  }
  r.add(edges.storage);
  return r;
}

// BoxBinImage on a mask with padded rows, then HistogramRgb over the box.
Result boxHistogram(Input &in) {
  const int rows = in.below(40);
  const int cols = in.below(70);
  const int stride = cols + in.below(4);
  const uint8_t keep = in.byte();
  Contents c = in.contents();
  const std::vector<uint8_t> mask = c.bytes(product(rows, stride), keep);
  const std::vector<uint8_t> rgb = c.bytes(3 * product(rows, cols));
  int box[4];
  BoxBinImage(rows, cols, stride, mask.data(), &box[0], &box[1], &box[2], &box[3]);
  std::vector<float> histogram(4096);
  if (box[0] >= 0) {
    HistogramRgb(rows, cols, rgb.data(), box[0], box[1], box[2], box[3],
                 mask.data() + static_cast<size_t>(box[2]) * stride + box[0], stride,
                 histogram.data());
  }
  Result r;
  r.add(box, sizeof box);
  r.add(histogram);
  return r;
}

// FindObjects on up to 8000 pixels (more than the first table holds of
// single-pixel objects), then mergeObjects of two objects still in the table.
Result objects(Input &in) {
  const int rows = in.below(80);
  const int cols = in.below(100);
  const uint8_t keep = in.byte();
  const uint8_t first = in.byte();
  const uint8_t second = in.byte();
  Contents c = in.contents();
  const std::vector<uint8_t> mask = c.bytes(product(rows, cols), keep);
  std::vector<int> labels(product(rows + 2, cols + 2));
  LabeledObjInfoStruct *table = nullptr;
  const int count = FindObjects(rows, cols, mask.data(), labels.data(), &table);
  if (table == nullptr) __builtin_trap();
  Result r;
  r.add(count);
  r.add(table, static_cast<size_t>(count) * sizeof *table);
  r.add(labels);
  if (count > 0) {
    const int a = 1 + first % count;
    const int b = 1 + second % count;
    if (table[a - 1].area > 0 && table[b - 1].area > 0) {
      mergeObjects(labels.data(), cols, table, a, b);
      r.add(table, static_cast<size_t>(count) * sizeof *table);
      r.add(labels);
    }
  }
  FreeInfoStructs(table);
  return r;
}

struct Filter {
  const char *name;
  Result (*run)(Input &);
};

constexpr Filter kFilters[] = {
    {"blur", blur},
    {"background model", backgroundModel},
    {"colour", colour},
    {"change history", changeHistory},
    {"background compensation", backgroundCompensation},
    {"box and histogram", boxHistogram},
    {"objects", objects},
};

constexpr struct {
  CpuPath path;
  const char *name;
} kPaths[] = {
    {CpuPath::baseline, "baseline"}, {CpuPath::avx2, "avx2"}, {CpuPath::avx512, "avx512"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const Filter &filter = kFilters[data[0] % (sizeof kFilters / sizeof kFilters[0])];
  std::vector<uint8_t> expected;
  for (const auto &path : kPaths) {
    if (!pixsift::forcePath(path.path)) continue;  // not run by this CPU
    Input in(data + 1, size - 1);
    const Result result = filter.run(in);
    if (path.path == CpuPath::baseline) {
      expected = result.bytes();
    } else if (result.bytes() != expected) {
      const std::vector<uint8_t> &got = result.bytes();
      size_t at = 0;
      while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
      std::fprintf(stderr, "%s: path %s differs from baseline at output byte %zu of %zu\n",
                   filter.name, path.name, at, expected.size());
      __builtin_trap();
    }
  }
  return 0;
}
