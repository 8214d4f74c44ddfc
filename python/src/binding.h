// Shared pieces of the watchlayer extension module: the bridge from the
// libraries' log callback to Python's logging, the exception for library
// failures, and the checks every array passes before it reaches C.
#ifndef WATCHLAYER_PY_BINDING_H
#define WATCHLAYER_PY_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace wlpy {

// A library call failed; carries the library's own message. Raised in Python
// as watchlayer.Error (a RuntimeError).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The LogCallback handed to every library call that takes one. Sends the
// message to the Python logger "watchlayer" at the same level (20 info,
// 30 warning, 40 error), taking the GIL itself, so it may run on any thread
// as long as no thread waits for the library while holding the GIL. Before
// the module is ready and after interpreter shutdown has begun, messages go
// to standard error instead.
int32_t forward_log(int32_t level, const char *message);

// Collects the error messages (level 40 and above) that the library logs on
// the current thread while the object lives, so that a failed call can raise
// them. Scopes nest; the innermost one collects.
class FailureCapture {
 public:
  FailureCapture();
  ~FailureCapture();
  FailureCapture(const FailureCapture &) = delete;
  FailureCapture &operator=(const FailureCapture &) = delete;

  // The collected messages joined by "; ", or `fallback` when none came.
  std::string message(const char *fallback) const;

 private:
  std::vector<std::string> messages_;
  std::vector<std::string> *outer_;
};

// Registers watchlayer.Error, hooks interpreter shutdown, and turns the
// logging bridge on.
void bind_logging(py::module_ &m);

// Called once at interpreter exit (before shutdown) to end what still runs on
// library threads; the logging bridge is switched off afterwards.
void add_exit_hook(void (*hook)());

void bind_stream(py::module_ &m);
void bind_output(py::module_ &m);
void bind_footage(py::module_ &m);
void bind_filters(py::module_ &m);
void bind_zones(py::module_ &m);
void bind_volumes(py::module_ &m);
void bind_analyzer(py::module_ &m);

// ---- Array checks ----------------------------------------------------------
// Every array argument is checked for type, dtype, shape, C-contiguity and
// (for outputs) writability before its buffer is used; a mismatch raises
// ValueError naming the argument and what was expected.

enum class Kind { U8, F32 };

struct ArrayRequirement {
  const char *name;  // the argument's name, for the message
  Kind kind;
  int ndim;                // required number of dimensions
  const char *shape_text;  // e.g. "(height, width, 3)"
  py::ssize_t last = -1;   // required size of the last axis, or -1
  bool writable = false;
};

// Returns the array after checking it against what is wanted; raises ValueError.
py::array checked(const py::handle &value, const ArrayRequirement &wanted);

// Raises ValueError naming what was wanted and describing value.
[[noreturn]] void reject(const py::handle &value, const ArrayRequirement &wanted);

// Raises ValueError unless `a` has exactly rows x cols in its first two axes.
void require_size(const py::array &a, const char *name, py::ssize_t rows, py::ssize_t cols);

// Height and width of a checked array as C ints; raises ValueError when the
// picture is empty or too large for the libraries' 32-bit sizes.
int dim(const py::array &a, int axis, const char *name);

}  // namespace wlpy

#endif
