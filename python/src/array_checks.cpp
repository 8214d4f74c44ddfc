// Array arguments are checked here, in one place, before any buffer reaches C.
#include <climits>
#include <cstdint>

#include "binding.h"

namespace wlpy {
namespace {

// Only two kinds exist, so any kind other than U8 is named "float32" in the error text.
const char *dtype_name(Kind kind) { return kind == Kind::U8 ? "uint8" : "float32"; }

bool has_dtype(const py::array &a, Kind kind) {
  // A match needs both the pybind11 array type test for the element type and the dtype's kind
  // letter: 'u' for U8, 'f' for F32.
  return kind == Kind::U8 ? py::isinstance<py::array_t<uint8_t>>(a) && a.dtype().kind() == 'u'
                          : py::isinstance<py::array_t<float>>(a) && a.dtype().kind() == 'f';
}

// Builds the "got ..." part of an error message. A value that is not an array is reported by its
// Python type name, such as "a list". An array is reported by its dtype and shape, then each flag
// that fails: not C-contiguous or read-only.
std::string describe(const py::handle &value) {
  if (!py::isinstance<py::array>(value))
    return std::string("a ") + py::str(value.get_type().attr("__name__")).cast<std::string>();
  py::array a = py::reinterpret_borrow<py::array>(value);
  std::string shape = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i) shape += ", ";
    shape += std::to_string(a.shape(i));
  }
  // A one-dimensional shape keeps Python's trailing comma, so five elements print as "(5,)".
  if (a.ndim() == 1) shape += ",";
  shape += ")";
  std::string text = py::str(a.dtype()).cast<std::string>() + " array of shape " + shape;
  if (!(a.flags() & py::array::c_style)) text += ", not C-contiguous";
  if (!a.writeable()) text += ", read-only";
  return text;
}

}  // namespace

// Example: a list passed as frame gives "frame: expected a C-contiguous uint8 numpy array of shape
// (height, width, 3), got a list". A writable requirement inserts " writable " before the dtype.
void reject(const py::handle &value, const ArrayRequirement &wanted) {
  std::string expected = std::string(wanted.name) + ": expected a C-contiguous" +
                         (wanted.writable ? " writable " : " ") + dtype_name(wanted.kind) +
                         " numpy array of shape " + wanted.shape_text + ", got " + describe(value);
  throw py::value_error(expected);
}

py::array checked(const py::handle &value, const ArrayRequirement &wanted) {
  if (!py::isinstance<py::array>(value)) reject(value, wanted);
  py::array a = py::reinterpret_borrow<py::array>(value);
  // Every condition must hold: the dtype, the exact dimension count, the size of the last axis
  // (skipped when last is -1), C-contiguity, data aligned to the element size, and writability
  // when asked. Any failure rejects the whole value with a single message.
  const bool ok = has_dtype(a, wanted.kind) && a.ndim() == wanted.ndim &&
                  (wanted.last < 0 || a.shape(wanted.ndim - 1) == wanted.last) &&
                  (a.flags() & py::array::c_style) &&
                  reinterpret_cast<std::uintptr_t>(a.data()) % a.itemsize() == 0 &&
                  (!wanted.writable || a.writeable());
  if (!ok) reject(value, wanted);
  return a;
}

// Only the first two axes are compared, as rows then columns, so callers pass height before width.
void require_size(const py::array &a, const char *name, py::ssize_t rows, py::ssize_t cols) {
  if (a.shape(0) != rows || a.shape(1) != cols)
    throw py::value_error(std::string(name) + ": expected " + std::to_string(rows) + " x " +
                          std::to_string(cols) + " to match the other arrays, got " +
                          std::to_string(a.shape(0)) + " x " + std::to_string(a.shape(1)));
}

// The element limit can fail when both sides pass. A 46000 x 46000 uint8 mask has 2116000000
// elements, more than INT_MAX / 4 = 536870911, so it raises ValueError.
int dim(const py::array &a, int axis, const char *name) {
  const py::ssize_t n = a.shape(axis);
  // The libraries index planes with int: keep (rows + 2) * (cols + 2) * 3 in range.
  if (n < 1 || n > 46000 || a.size() > INT_MAX / 4)
    throw py::value_error(std::string(name) + ": expected 1 to 46000 " +
                          (axis == 0 ? "rows" : "columns") + " and at most " +
                          std::to_string(INT_MAX / 4) + " elements, got shape with " +
                          std::to_string(n) + (axis == 0 ? " rows" : " columns"));
  return static_cast<int>(n);
}

}  // namespace wlpy
