// diskkind: the name and kind of the volume holding a path.
#include <diskkind.h>

#include <memory>

#include "binding.h"

namespace wlpy {
namespace {

struct NameDeleter {
  void operator()(char *name) const { freeVolumeName(name); }
};

py::object volume_name(const std::string &path) {
  std::unique_ptr<char, NameDeleter> name;
  {
    py::gil_scoped_release unlocked;  // may wait on a network file system
    name.reset(getVolumeName(path.c_str()));
  }
  if (!name) return py::none();
  return py::str(name.get());
}

std::string volume_kind(const std::string &path) {
  py::gil_scoped_release unlocked;
  return getVolumeType(path.c_str());
}

}  // namespace

void bind_volumes(py::module_ &m) {
  m.def("_volume_name", &volume_name, py::arg("path"));
  m.def("_volume_kind", &volume_kind, py::arg("path"));
}

}  // namespace wlpy
