// Offscreen worlds, the current port, windows and handles.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform_internal.h"

// The record behind a GWorldPtr. GetGWorldPixMap hands out the address of master, so dereferencing
// the handle twice reaches pixMap. Because master points into the record itself, a copy of the
// record would still point at the original.
struct GWorldRecord {
  PixMap pixMap{};
  PixMap *master = &pixMap;  // PixMapHandle points here
  std::vector<uint8_t> pixels;
};

namespace {

// Set only by SetGWorld and cleared when that world is disposed; EraseRect draws into it.
CGrafPtr gCurrentPort = nullptr;
GDHandle gCurrentDevice = nullptr;

// The record behind a Handle. Since pointer is the first member, the Handle, which is pointer's
// address, converts back to the record.
struct HandleRecord {
  char *pointer;  // first member: a Handle is its address
  long size;
};

HandleRecord *recordOf(Handle handle) { return reinterpret_cast<HandleRecord *>(handle); }

// White in 'yuvs': Y0 Cb Y1 Cr.
void eraseYuvs(PixMap &pm, const Rect &area) {
  static const uint8_t kWhite[4] = {235, 128, 235, 128};
  for (int y = area.top; y < area.bottom; ++y) {
    auto *row = reinterpret_cast<uint8_t *>(pm.baseAddr) + (y - pm.bounds.top) * pm.rowBytes;
    for (int x = area.left; x < area.right; ++x) {
      int offset = (x - pm.bounds.left) * 2;
      // The byte offset modulo 4 picks a luma entry (0 or 2) or a chroma entry (1 or 3). For
      // example, x - left = 1 gives offset 2, which writes kWhite[2] and kWhite[3].
      row[offset] = kWhite[offset % 4];
      row[offset + 1] = kWhite[(offset + 1) % 4];
    }
  }
}

}  // namespace

OSErr QTNewGWorld(GWorldPtr *world, OSType pixelFormat, const Rect *bounds, Handle, GDHandle,
                  long) {
  if (!world) return paramErr;
  *world = nullptr;
  // Only 'yuvs' worlds can be made, and the GDHandle, Handle and flags arguments are ignored.
  if (!bounds || pixelFormat != k422YpCbCr8PixelFormat) return paramErr;
  int width = bounds->right - bounds->left, height = bounds->bottom - bounds->top;
  if (width <= 0 || height <= 0) return paramErr;
  auto *record = new (std::nothrow) GWorldRecord;
  if (!record) return memFullErr;
  long rowBytes = CGD_yuyvRowBytes(width);
  // resize zero-fills the pixels. The buffer is never resized afterwards, so baseAddr stays valid
  // for the world's life.
  record->pixels.resize(static_cast<size_t>(rowBytes) * height);
  record->pixMap.baseAddr = reinterpret_cast<Ptr>(record->pixels.data());
  record->pixMap.rowBytes = static_cast<int32_t>(rowBytes);
  record->pixMap.bounds = *bounds;
  record->pixMap.pixelFormat = pixelFormat;
  *world = record;
  return noErr;
}

void DisposeGWorld(GWorldPtr world) {
  // Clears the current port first, so EraseRect cannot later draw into the freed world.
  if (world == gCurrentPort) gCurrentPort = nullptr;
  delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->master : nullptr; }

bool LockPixels(PixMapHandle pixMap) {
  if (!pixMap) return false;
  (*pixMap)->locked = true;
  return true;
}

void UnlockPixels(PixMapHandle pixMap) {
  if (pixMap) (*pixMap)->locked = false;
}

Ptr GetPixBaseAddr(PixMapHandle pixMap) { return pixMap ? (*pixMap)->baseAddr : nullptr; }
long GetPixRowBytes(PixMapHandle pixMap) { return pixMap ? (*pixMap)->rowBytes : 0; }

void GetPixBounds(PixMapHandle pixMap, Rect *bounds) {
  if (!bounds) return;
  *bounds = pixMap ? (*pixMap)->bounds : Rect{0, 0, 0, 0};
}

void GetGWorld(CGrafPtr *port, GDHandle *device) {
  if (port) *port = gCurrentPort;
  if (device) *device = gCurrentDevice;
}

void SetGWorld(CGrafPtr port, GDHandle device) {
  gCurrentPort = port;
  gCurrentDevice = device;
}

void EraseRect(const Rect *rect) {
  if (!rect || !gCurrentPort) return;
  PixMap &pm = gCurrentPort->pixMap;
  // The rect is clipped to the world's bounds, in the field order top, left, bottom, right. An
  // empty intersection draws nothing.
  Rect area{std::max(rect->top, pm.bounds.top), std::max(rect->left, pm.bounds.left),
            std::min(rect->bottom, pm.bounds.bottom), std::min(rect->right, pm.bounds.right)};
  if (area.top < area.bottom && area.left < area.right) eraseYuvs(pm, area);
}

// There are no windows here; the calls accept a null window and do nothing.
CGrafPtr GetWindowPort(WindowRef) { return nullptr; }
void BeginUpdate(WindowRef) {}
void EndUpdate(WindowRef) {}

Handle NewHandle(long size) {
  // Contents start zeroed. Size 0 gives a record with a null pointer, which DisposeHandle's free
  // accepts.
  if (size < 0) return nullptr;
  auto *record = static_cast<HandleRecord *>(std::calloc(1, sizeof(HandleRecord)));
  if (!record) return nullptr;
  if (size > 0 && !(record->pointer = static_cast<char *>(std::calloc(1, size)))) {
    std::free(record);
    return nullptr;
  }
  record->size = size;
  return &record->pointer;
}

void DisposeHandle(Handle handle) {
  if (!handle) return;
  std::free(recordOf(handle)->pointer);
  std::free(recordOf(handle));
}

OSErr SetHandleSize(Handle handle, long size) {
  if (!handle) return nilHandleErr;
  if (size < 0) return paramErr;
  HandleRecord *record = recordOf(handle);
  // Reallocates to at least 1 byte, so a size of 0 still leaves a buffer. The new tail is zeroed,
  // matching NewHandle's zeroed contents.
  char *grown = static_cast<char *>(std::realloc(record->pointer, size > 0 ? size : 1));
  if (!grown) return memFullErr;
  if (size > record->size) std::memset(grown + record->size, 0, size - record->size);
  record->pointer = grown;
  record->size = size;
  return noErr;
}

long GetHandleSize(Handle handle) { return handle ? recordOf(handle)->size : 0; }
