// Loads the camlink library at argv[1] and prints how many cameras it lists:
// shows which server a library at a given place finds.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto list = reinterpret_cast<int32_t (*)(void)>(dlsym(library, "clkListDevices"));
  if (list == nullptr) return 1;
  printf("%d\n", list());
  // The library stays loaded until exit: the camera names it keeps for the
  // life of the process would otherwise be reported as leaked.
  return 0;
}
