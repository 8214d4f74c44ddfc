// The web view's archive over framewatch's recordings catalogue: what
// `run` serves while its cameras record.
#ifndef FRAMEWATCH_WEB_CATALOGUE_ARCHIVE_H
#define FRAMEWATCH_WEB_CATALOGUE_ARCHIVE_H

#include "archive.h"

namespace framewatch {
class Catalogue;
}

namespace framewatch::web {

// An Archive answering from *catalogue, which is borrowed and must outlive
// every use of the functions. A segment still being written shows as such
// (end_ms -1). An event the live stream named before its row was committed
// is waited for briefly, so that its snapshot can be asked for at once.
Archive catalogue_archive(Catalogue *catalogue);

}  // namespace framewatch::web

#endif
