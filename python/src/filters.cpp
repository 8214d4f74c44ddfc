// The pixsift filters on numpy arrays. Inputs are read in place (no copy);
// results are new arrays owned by Python. The GIL is released while a filter
// runs, and the argument arrays stay referenced for the whole call.
#include <pixsift.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "binding.h"

namespace wlpy {
namespace {

// Requirement for every RGB input: uint8, three axes with exactly 3 in the last. It may be
// read-only, because the filters only read it.
const ArrayRequirement kRgb{"rgb", Kind::U8, 3, "(height, width, 3)", 3};

template <class T>
py::array_t<T> plane(py::ssize_t rows, py::ssize_t cols) {
  // Allocates a new C-contiguous rows x cols array for a C function to write into; it is owned by
  // Python.
  return py::array_t<T>({rows, cols});
}

template <class T>
T *data_of(py::array &a) {
  return static_cast<T *>(a.mutable_data());
}

template <class T>
const T *cdata_of(const py::array &a) {
  return static_cast<const T *>(a.data());
}

// The check, the sizes and the three output planes are all made with the GIL held, because
// creating Python arrays needs it. Only the C conversion runs with the GIL released, while the
// local arrays keep the buffers alive.
py::tuple rgb_to_ycbcr(const py::handle &rgb_value) {
  py::array rgb = checked(rgb_value, kRgb);
  const int h = dim(rgb, 0, "rgb"), w = dim(rgb, 1, "rgb");
  py::array y = plane<float>(h, w), cb = plane<float>(h, w), cr = plane<float>(h, w);
  float *yp = data_of<float>(y), *cbp = data_of<float>(cb), *crp = data_of<float>(cr);
  {
    py::gil_scoped_release unlocked;
    // The pixsift calls here take width before height, the reverse of numpy's axis order.
    RGBtoYCbCr(w, h, cdata_of<unsigned char>(rgb), yp, cbp, crp);
  }
  return py::make_tuple(y, cb, cr);
}

py::array rgb_to_ciel(const py::handle &rgb_value) {
  py::array rgb = checked(rgb_value, kRgb);
  const int h = dim(rgb, 0, "rgb"), w = dim(rgb, 1, "rgb");
  py::array lightness = plane<uint8_t>(h, w);
  unsigned char *out = data_of<unsigned char>(lightness);
  {
    py::gil_scoped_release unlocked;
    RGBtoCieL(w, h, cdata_of<unsigned char>(rgb), out);
  }
  return lightness;
}

// Blurs a float32 plane (rows x cols) or every channel of an interleaved
// float32 image (rows x cols x channels).
py::array gaussian_blur(const py::handle &value, float sigma, int kernel_size, bool inplace) {
  // The dimension count picks the requirement: a 3-D array is checked as an interleaved image, and
  // anything else (including a non-array) as a 2-D plane. Both share one shape text, so a
  // rejection reads the same either way. With inplace the array must also be writable.
  py::array image =
      py::isinstance<py::array>(value) && py::reinterpret_borrow<py::array>(value).ndim() == 3
          ? checked(value, {"image", Kind::F32, 3, "(height, width) or (height, width, channels)",
                            -1, inplace})
          : checked(value, {"image", Kind::F32, 2, "(height, width) or (height, width, channels)",
                            -1, inplace});
  const int h = dim(image, 0, "image"), w = dim(image, 1, "image");
  // A 2-D plane counts as one channel, and a 3-D image takes its channel count from the last axis.
  const int channels = image.ndim() == 3 ? static_cast<int>(image.shape(2)) : 1;
  if (channels < 1 || channels > 64)
    throw py::value_error("image: expected 1 to 64 channels, got " + std::to_string(channels));
  // Written as a negated test so that NaN, which fails every comparison, is rejected too.
  if (!(sigma > 0)) throw py::value_error("sigma: expected a number above 0");
  // For example 5 is accepted, while 4 (even), 0 and 1003 raise ValueError.
  if (kernel_size < 1 || kernel_size % 2 == 0 || kernel_size > 1001)
    throw py::value_error("kernel_size: expected an odd number from 1 to 1001");
  py::array target = image;
  // Without inplace the caller's array stays untouched. Both arrays are C-contiguous float32 of
  // the same shape, so one memcpy of nbytes copies everything.
  if (!inplace) {
    target =
        py::array_t<float>(std::vector<py::ssize_t>(image.shape(), image.shape() + image.ndim()));
    std::memcpy(target.mutable_data(), image.data(), static_cast<size_t>(image.nbytes()));
  }
  float *pixels = data_of<float>(target);
  int result = PIXSIFT_BLUR_OK;
  {
    py::gil_scoped_release unlocked;
    // Each channel is blurred as its own strided plane: it starts at element c, rows lie w *
    // channels floats apart, and neighbours lie channels floats apart. For 3 channels and 10
    // columns, channel 1 starts at element 1 and rows are 30 floats apart. The loop stops at the
    // first result that is not OK.
    for (int c = 0; c < channels && result == PIXSIFT_BLUR_OK; ++c)
      result = applyGaussianBlur(pixels + c, h, w, w * channels, channels, sigma, kernel_size);
  }
  // Running out of memory becomes MemoryError. Any other result that is not OK is reported as a
  // kernel too large for the picture.
  if (result == PIXSIFT_BLUR_NO_MEMORY) throw std::bad_alloc();
  if (result != PIXSIFT_BLUR_OK)
    throw py::value_error(
        "kernel_size: the picture needs at least kernel_size - 1 rows and columns");
  return target;
}

py::object bounding_box(const py::handle &mask_value) {
  py::array mask = checked(mask_value, {"mask", Kind::U8, 2, "(height, width)"});
  const int h = dim(mask, 0, "mask"), w = dim(mask, 1, "mask");
  // Starting at -1 means an x0 still negative after the call is read as an empty mask and returned
  // as None.
  int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
  {
    py::gil_scoped_release unlocked;
    // The row stride passed is w because the mask is C-contiguous uint8.
    BoxBinImage(h, w, w, cdata_of<unsigned char>(mask), &x0, &x1, &y0, &y1);
  }
  if (x0 < 0) return py::none();
  return py::make_tuple(x0, y0, x1, y1);
}

// Accepts Python ints only, so 1.5 raises ValueError. Values outside int32 are refused rather than
// truncated.
int32_t box_value(const py::handle &v, const char *name) {
  if (!py::isinstance<py::int_>(v))
    throw py::value_error(std::string(name) + ": expected integers");
  long long n = v.cast<long long>();
  if (n < INT32_MIN || n > INT32_MAX) throw py::value_error(std::string(name) + ": out of range");
  return static_cast<int32_t>(n);
}

py::array rgb_histogram(const py::handle &rgb_value, const py::handle &mask_value,
                        const py::handle &box_value_, const py::handle &histogram_value) {
  py::array rgb = checked(rgb_value, kRgb);
  const int h = dim(rgb, 0, "rgb"), w = dim(rgb, 1, "rgb");
  py::array mask;
  // With no mask, an all-ones mask of the picture's size is built, so every pixel inside the box
  // counts.
  if (mask_value.is_none()) {
    mask = py::array_t<uint8_t>({h, w});
    std::memset(mask.mutable_data(), 1, static_cast<size_t>(h) * w);
  } else {
    mask = checked(mask_value, {"mask", Kind::U8, 2, "(height, width)"});
    require_size(mask, "mask", h, w);
  }
  // The default box is the whole picture, with right and bottom exclusive (x1 = w, y1 = h).
  int x0 = 0, y0 = 0, x1 = w, y1 = h;
  if (!box_value_.is_none()) {
    if (!py::isinstance<py::sequence>(box_value_) || py::len(box_value_) != 4)
      throw py::value_error("box: expected (left, top, right, bottom)");
    py::sequence box = py::reinterpret_borrow<py::sequence>(box_value_);
    x0 = box_value(box[0], "box");
    y0 = box_value(box[1], "box");
    x1 = box_value(box[2], "box");
    y1 = box_value(box[3], "box");
    // An empty box such as left == right passes and selects no pixel.
    if (x0 < 0 || y0 < 0 || x1 > w || y1 > h || x0 > x1 || y0 > y1)
      throw py::value_error(
          "box: expected 0 <= left <= right <= width and 0 <= top <= bottom <= height");
  }
  py::array histogram;
  if (histogram_value.is_none()) {
    // A fresh histogram of 16 * 16 * 16 = 4096 floats is zeroed, so counting starts from nothing.
    // A caller's histogram is added to as it is.
    histogram = py::array_t<float>({16, 16, 16});
    std::memset(histogram.mutable_data(), 0, 4096 * sizeof(float));
  } else {
    // The last field checks only the final axis against 16. The first two axes are tested on the
    // next line and rejected with the same message.
    const ArrayRequirement wanted{"histogram", Kind::F32, 3, "(16, 16, 16)", 16, true};
    histogram = checked(histogram_value, wanted);
    if (histogram.shape(0) != 16 || histogram.shape(1) != 16) reject(histogram_value, wanted);
  }
  // Points at the mask byte for the box's top-left corner, keeping row stride w. Example: with w =
  // 640 and a box whose left is 10 and top is 20, the offset is 20 * 640 + 10 = 12810.
  const unsigned char *origin = cdata_of<unsigned char>(mask) + static_cast<size_t>(y0) * w + x0;
  float *bins = data_of<float>(histogram);
  {
    py::gil_scoped_release unlocked;
    HistogramRgb(h, w, cdata_of<unsigned char>(rgb), x0, x1, y0, y1, origin, w, bins);
  }
  return histogram;
}

// Lets the unique_ptr release FindObjects' table with FreeInfoStructs on every path, including
// exceptions.
struct LabelsDeleter {
  void operator()(LabeledObjInfoStruct *table) const { FreeInfoStructs(table); }
};

py::object find_objects(const py::handle &mask_value, bool with_labels) {
  py::array mask = checked(mask_value, {"mask", Kind::U8, 2, "(height, width)"});
  const int h = dim(mask, 0, "mask"), w = dim(mask, 1, "mask");
  // FindObjects wants a zeroed label image one element wider on every side.
  py::array_t<int32_t> labels({h + 2, w + 2});
  int32_t *label_data = labels.mutable_data();
  std::unique_ptr<LabeledObjInfoStruct, LabelsDeleter> table;
  int count = 0;
  {
    py::gil_scoped_release unlocked;
    // The zeroing runs after the GIL is released, since it touches only the label buffer.
    std::memset(label_data, 0, static_cast<size_t>(h + 2) * (w + 2) * sizeof(int32_t));
    LabeledObjInfoStruct *objects = nullptr;
    count = FindObjects(h, w, cdata_of<unsigned char>(mask), label_data, &objects);
    table.reset(objects);
  }
  // A call that leaves no table is reported as MemoryError.
  if (!table) throw std::bad_alloc();
  py::list result;
  for (int i = 0; i < count; ++i) {
    const LabeledObjInfoStruct &o = table.get()[i];
    // Entries with zero area are skipped. Each remaining object becomes ((left, top, right,
    // bottom), area, label).
    if (o.area > 0)
      result.append(
          py::make_tuple(py::make_tuple(o.xBegin, o.yBegin, o.xEnd, o.yEnd), o.area, o.label));
  }
  if (!with_labels) return std::move(result);
  // Slices off the one-element border, leaving an h x w view into the labels array.
  py::object inner = labels[py::make_tuple(py::slice(1, h + 1, 1), py::slice(1, w + 1, 1))];
  return py::make_tuple(result, inner);
}

struct ModelDeleter {
  void operator()(PixelBackgroundModel *model) const { cvReleasePixelBackgroundGMM(&model); }
};

class BackgroundModel {
 public:
  // Uses the same limits as dim: 46000 per side and at most INT_MAX / 4 pixels. The product is
  // computed in long long so it cannot overflow int.
  BackgroundModel(int width, int height) : width_(width), height_(height) {
    if (width < 1 || height < 1 || width > 46000 || height > 46000 ||
        static_cast<long long>(width) * height > INT_MAX / 4)
      throw py::value_error("width and height: expected a picture of 1 to " +
                            std::to_string(INT_MAX / 4) + " pixels");
    model_.reset(cvCreatePixelBackgroundGMM(width, height));
    if (!model_) throw std::bad_alloc();
  }

  // The planes are checked with the GIL held. The GIL is released before waiting on the mutex, so
  // a thread blocked behind another update does not stall other Python threads.
  void prime(const py::handle &y, const py::handle &cb, const py::handle &cr) {
    Planes p = planes(y, cb, cr);
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex_);
    cvSetPixelBackgroundGMM(model_.get(), p.c0, p.c1, p.c2);
  }

  py::tuple update(const py::handle &y, const py::handle &cb, const py::handle &cr,
                   const py::handle &rate_value) {
    Planes p = planes(y, cb, cr);
    py::array rate;
    if (!rate_value.is_none()) {
      rate = checked(rate_value, {"rate_mask", Kind::U8, 2, "(height, width)"});
      require_size(rate, "rate_mask", height_, width_);
    }
    py::array foreground = plane<uint8_t>(height_, width_),
              shadow = plane<uint8_t>(height_, width_);
    unsigned char *fg = data_of<unsigned char>(foreground);
    unsigned char *sh = data_of<unsigned char>(shadow);
    // Stays null when no rate mask was given. The next block replaces it with a zeroed buffer.
    const unsigned char *rate_data = rate_value.is_none() ? nullptr : cdata_of<unsigned char>(rate);
    {
      py::gil_scoped_release unlocked;
      // All zeros means every pixel learns at the fast rate. The vector lives until the end of the
      // block, so it outlasts the update call that reads it.
      std::vector<unsigned char> fast;
      if (!rate_data) {
        fast.assign(static_cast<size_t>(width_) * height_, 0);
        rate_data = fast.data();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      cvUpdatePixelBackgroundGMM(model_.get(), rate_data, p.c0, p.c1, p.c2, fg, sh);
    }
    return py::make_tuple(foreground, shadow);
  }

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // Holding the arrays keeps their buffers alive while the C model reads through the raw pointers.
  struct Planes {
    py::array a0, a1, a2;  // keep the arrays referenced while C reads them
    const float *c0, *c1, *c2;
  };

  // All three planes must be float32 2-D arrays and match the model's height x width before any
  // pointer is taken.
  Planes planes(const py::handle &y, const py::handle &cb, const py::handle &cr) const {
    Planes p;
    p.a0 = checked(y, {"y", Kind::F32, 2, "(height, width)"});
    p.a1 = checked(cb, {"cb", Kind::F32, 2, "(height, width)"});
    p.a2 = checked(cr, {"cr", Kind::F32, 2, "(height, width)"});
    require_size(p.a0, "y", height_, width_);
    require_size(p.a1, "cb", height_, width_);
    require_size(p.a2, "cr", height_, width_);
    p.c0 = cdata_of<float>(p.a0);
    p.c1 = cdata_of<float>(p.a1);
    p.c2 = cdata_of<float>(p.a2);
    return p;
  }

  int width_, height_;
  std::mutex mutex_;  // one update at a time per model
  std::unique_ptr<PixelBackgroundModel, ModelDeleter> model_;
};

}  // namespace

void bind_filters(py::module_ &m) {
  m.def("rgb_to_ycbcr", &rgb_to_ycbcr, py::arg("rgb"),
        R"(Converts an RGB picture to Y, Cb and Cr planes.

rgb: C-contiguous uint8 array (height, width, 3), read in place.
Returns (y, cb, cr): three new float32 arrays (height, width) in 0..1, as
BackgroundModel takes them. Releases the GIL.)");
  m.def("rgb_to_ciel", &rgb_to_ciel, py::arg("rgb"),
        R"(CIE lightness L* of an RGB picture, 0..100 scaled to 0..255.

rgb: C-contiguous uint8 array (height, width, 3), read in place. Returns a
new uint8 array (height, width). Releases the GIL.)");
  m.def("gaussian_blur", &gaussian_blur, py::arg("image"), py::arg("sigma"), py::arg("kernel_size"),
        py::kw_only(), py::arg("inplace") = false,
        R"(Gaussian blur of a float32 plane, or of every channel of an image.

image: C-contiguous float32 array (height, width) or (height, width,
channels). sigma: the standard deviation in pixels (> 0). kernel_size: odd,
at least 1 and at most one more than the picture's smaller side. Samples
outside the picture count as 0, so edges darken. Returns a blurred copy, or
with inplace=True blurs image itself (which must be writable) and returns
it. Raises ValueError for bad arguments, MemoryError when the library
cannot allocate its buffers. Releases the GIL.)");
  m.def("bounding_box", &bounding_box, py::arg("mask"),
        R"(Bounding box (left, top, right, bottom) of the non-zero pixels of a
C-contiguous uint8 mask (height, width), right and bottom one past the last
column and row; None when no pixel is set.)");
  m.def("rgb_histogram", &rgb_histogram, py::arg("rgb"), py::arg("mask") = py::none(),
        py::arg("box") = py::none(), py::arg("histogram") = py::none(),
        R"(Colour histogram of 16 levels per channel.

Counts every pixel of rgb (uint8 (height, width, 3)) inside box (left, top,
right, bottom; default the whole picture) whose mask byte (uint8 (height,
width); default all set) is non-zero and none of whose channels is 255, in
bin [r >> 4, g >> 4, b >> 4]. histogram: a writable float32 (16, 16, 16)
array to add to (accumulating over calls); default a new zeroed one.
Returns the histogram.)");
  // With labels true the result is the (objects, label image) tuple; otherwise it is only the
  // objects list.
  m.def("_find_objects", &find_objects, py::arg("mask"), py::arg("labels"));
  py::class_<BackgroundModel>(m, "BackgroundModel", R"(Adaptive per-pixel background model.

A Gaussian mixture of up to 4 modes per pixel with shadow detection, for
pictures of width x height. Feed it the planes of rgb_to_ycbcr: prime() it
with a first frame, then update() it with every frame. One model may be
used from several threads; updates run one at a time.)")
      .def(py::init<int, int>(), py::arg("width"), py::arg("height"),
           "Creates an empty model. Raises ValueError for a bad size, MemoryError when it cannot "
           "be allocated.")
      .def("prime", &BackgroundModel::prime, py::arg("y"), py::arg("cb"), py::arg("cr"),
           R"(Sets every pixel's background to one frame: y, cb, cr are float32
(height, width) planes in 0..1, as rgb_to_ycbcr makes them.)")
      .def("update", &BackgroundModel::update, py::arg("y"), py::arg("cb"), py::arg("cr"),
           py::arg("rate_mask") = py::none(),
           R"(Learns one frame and returns (foreground, shadow) masks.

y, cb, cr: float32 (height, width) planes in 0..1. rate_mask: optional uint8
(height, width); non-zero pixels learn at the slow rate (for example inside
the boxes of tracked objects, so that one that stops is not absorbed), the
rest at the fast rate (the default everywhere). Returns two new uint8
(height, width) arrays holding 0 or 1; a pixel is never both foreground and
shadow. Releases the GIL.)")
      .def_property_readonly("width", &BackgroundModel::width, "Picture width in pixels.")
      .def_property_readonly("height", &BackgroundModel::height, "Picture height in pixels.");
}

}  // namespace wlpy
