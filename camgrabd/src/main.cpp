// camgrabd verbose input-descriptor output-descriptor [block-file]
#include "platform/digitizer_backend.h"
#include "server.h"
#ifdef CAMGRABD_SIMULATED
#include "sim/sim_digitizer.h"
#endif

// Chooses where digitizers come from before the server enumerates any: a simulated default
// scenario, or the backend noDigitizerBackend returns.
int main(int argc, char **argv) {
#ifdef CAMGRABD_SIMULATED
  simInstallDefaultScenario();
#else
  setDigitizerBackend(noDigitizerBackend());
#endif
  return camgrabdMain(argc, argv);
}
