/*
 * Hands out the row loops of the instruction-set path active_path() reports, falling back to the
 * baseline table.
 */
#include "detector_rows.h"

#include "cpu_path.h"

namespace tracksift {

const DetectorRows &detector_rows() {
  switch (active_path()) {
    case CpuPath::avx512:
      return avx512::kDetectorRows;
    case CpuPath::avx2:
      return avx2::kDetectorRows;
    case CpuPath::baseline:
      break;
  }
  return baseline::kDetectorRows;
}

}  // namespace tracksift
