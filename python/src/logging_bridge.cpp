// The libraries report through a plain C callback with no context pointer, so
// one process-wide function forwards every message to Python's logging.
#include <atomic>
#include <cstdio>
#include <mutex>

#include <watchlayer_log.h>

#include "binding.h"

namespace wlpy {
namespace {

// True while messages may be sent to Python: set when the module is loaded,
// cleared by the exit hook before the interpreter starts shutting down (a
// library thread that took the GIL after that would be stopped for good).
std::atomic<bool> g_python_ready{false};

thread_local std::vector<std::string> *t_capture = nullptr;

std::mutex g_hooks_mutex;
std::vector<void (*)()> &exit_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

void run_exit_hooks() {
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    hooks = exit_hooks();
  }
  for (auto hook : hooks) hook();
  g_python_ready.store(false);
}

}  // namespace

int32_t forward_log(int32_t level, const char *message) {
  const char *text = message ? message : "";
  if (t_capture && level >= LOG_LEVEL_ERR) t_capture->emplace_back(text);
  if (!g_python_ready.load()) {
    std::fprintf(stderr, "watchlayer: %s\n", text);
    return 0;
  }
  py::gil_scoped_acquire gil;
  try {
    py::module_::import("logging").attr("getLogger")("watchlayer").attr("log")(level, text);
  } catch (py::error_already_set &e) {
    // A failing handler must not unwind into the library.
    e.discard_as_unraisable("watchlayer log message");
  }
  return 0;
}

FailureCapture::FailureCapture() : outer_(t_capture) { t_capture = &messages_; }

FailureCapture::~FailureCapture() { t_capture = outer_; }

std::string FailureCapture::message(const char *fallback) const {
  if (messages_.empty()) return fallback;
  std::string text;
  for (const std::string &m : messages_) {
    if (!text.empty()) text += "; ";
    text += m;
  }
  return text;
}

void add_exit_hook(void (*hook)()) {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  exit_hooks().push_back(hook);
}

void bind_logging(py::module_ &m) {
  static py::exception<Failure> error(m, "Error", PyExc_RuntimeError);
  error.doc() = "A library call failed; the message is the library's own.";
  // pybind11's translator type takes the pointer by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure &e) {
      error(e.what());
    }
  });
  py::module_::import("atexit").attr("register")(py::cpp_function(&run_exit_hooks));
  g_python_ready.store(true);
}

}  // namespace wlpy
