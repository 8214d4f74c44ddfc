// Reconciling the catalogue with the files on disk when recording starts:
// segments a crash left behind are added or closed with their end read from
// the file, files removed by hand are dropped from the catalogue.
#ifndef FRAMEWATCH_STORAGE_RECONCILE_H
#define FRAMEWATCH_STORAGE_RECONCILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "storage/catalogue.h"

namespace framewatch {

// Where a camera records: files "<prefix><seconds>-<microseconds>.mp4".
struct RecordingPlace {
  std::string camera;
  std::string prefix;  // a folder and a name stem, "rec/door/door_"
};

struct ReconcileResult {
  int64_t added = 0;                  // files on disk the catalogue did not know
  int64_t closed = 0;                 // segments left open, now closed with their end
  int64_t missing = 0;                // rows whose file is gone, dropped
  int64_t empty = 0;                  // files that hold no complete frame, deleted
  std::vector<std::string> failures;  // files that could not be read or deleted, with why
  std::string error;                  // the catalogue could not be read; nothing was done
};

// Brings the catalogue in line with the files: every row is checked against
// its file, and every place's folder is searched for segment files the
// catalogue lacks. Call it before the recorders start (it treats every open
// row as left by a crash). Waits until the catalogue has recorded it all.
ReconcileResult reconcile_catalogue(Catalogue *catalogue, const std::vector<RecordingPlace> &places,
                                    int64_t now_ms);

// One line for standard error; empty when nothing changed.
std::string describe_reconcile(const ReconcileResult &result);

}  // namespace framewatch

#endif
