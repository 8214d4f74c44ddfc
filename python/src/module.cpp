// The extension module watchlayer._watchlayer; the package's __init__.py
// re-exports it with the frame type and the small records added in Python.
#include "binding.h"

PYBIND11_MODULE(_watchlayer, m) {
  m.doc() =
      "Bindings of the watchlayer libraries (framepipe, pixsift, zonetest, diskkind, tracksift).";
  wlpy::bind_logging(m);
  wlpy::bind_stream(m);
  wlpy::bind_output(m);
  wlpy::bind_footage(m);
  wlpy::bind_filters(m);
  wlpy::bind_zones(m);
  wlpy::bind_volumes(m);
  wlpy::bind_analyzer(m);
}
