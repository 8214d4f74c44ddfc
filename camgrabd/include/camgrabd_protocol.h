// The wire protocol between camgrabd and its client, described once for the
// server, the client library (camlink) and the test servers.
//
// The client starts the server with its verbose flag, two pipe descriptors
// and the path of the block file (see camgrabdMain). A request is one byte,
// the request code, on the request pipe; its arguments are stored in the
// shared block before the byte is written. The server answers "OK" or "ERR"
// with the terminating NUL in one write (CGD_LIST_DEVICES_ONLY answers the
// device-list text instead: the count and one name per line, then a NUL).
//
// The shared block, CGD_BLOCK_SIZE bytes mapped by both processes. Every
// integer is a 32-bit signed value in the machine's byte order.
//
//   Offset  Size       Meaning
//   ------  ---------  ---------------------------------------------------
//        0          4  CGD_ARG0_OFFSET. Argument: the verbose flag
//                      (SET_VERBOSE) or a device index (SETUP_DEVICE,
//                      STOP_DEVICE, GET_PIXELS). Result of LIST_DEVICES:
//                      the device count.
//        4          4  CGD_ARG1_OFFSET. Argument: the requested width
//                      (SETUP_DEVICE). Result value of IS_DEVICE_SETUP,
//                      GET_WIDTH, GET_HEIGHT, GET_SIZE, IS_FRAME_NEW and
//                      GET_PIXELS (1 when the pixel area holds a frame).
//        8          4  CGD_ARG2_OFFSET. Argument: the requested height
//                      (SETUP_DEVICE). Result of GET_PIXELS: the frame size
//                      in bytes, written whether or not a frame came.
//       12          4  CGD_SETUP_RESULT_OFFSET. Result of SETUP_DEVICE:
//                      1 when the camera was set up, else 0.
//        4      5,120  CGD_NAME_TABLE_OFFSET. Result of LIST_DEVICES: 20
//                      slots of 256 bytes, slot i at 4 + 256 x i holding the
//                      NUL-terminated name of device i.
//    3,072  2,621,440  CGD_PIXELS_OFFSET. Result of GET_PIXELS: one frame of
//                      frame-size bytes, YUYV rows of CGD_yuyvRowBytes(width)
//                      bytes or more (a server may pad its rows).
//
// The areas overlap (the name table covers the words at 4, 8 and 12 and the
// start of the pixel area): results hold until the next request. The pixel
// area fits 1280 x 1024 pixels at 2 bytes, the largest frame a camera takes.
#ifndef CAMGRABD_PROTOCOL_H
#define CAMGRABD_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

enum CgdRequest {
  CGD_TEST_CONNECTION = 0,
  CGD_SET_VERBOSE = 1,
  CGD_LIST_DEVICES = 2,
  CGD_LIST_DEVICES_ONLY = 3,
  CGD_GET_DEVICE_NAME = 4,
  CGD_SETUP_DEVICE = 5,
  CGD_IS_DEVICE_SETUP = 6,
  CGD_STOP_DEVICE = 7,
  CGD_GET_WIDTH = 8,
  CGD_GET_HEIGHT = 9,
  CGD_GET_SIZE = 10,
  CGD_IS_FRAME_NEW = 11,
  CGD_GET_PIXELS = 12,
  CGD_SHOW_SETTINGS_WINDOW = 13,
  CGD_REQUEST_COUNT = 14
};

enum CgdBlockLayout {
  CGD_BLOCK_SIZE = 2624512,
  CGD_ARG0_OFFSET = 0,
  CGD_ARG1_OFFSET = 4,
  CGD_ARG2_OFFSET = 8,
  CGD_SETUP_RESULT_OFFSET = 12,
  CGD_NAME_TABLE_OFFSET = 4,
  CGD_NAME_TABLE_SIZE = 5120,
  CGD_PIXELS_OFFSET = 3072,
  CGD_PIXELS_SIZE = 2621440,  // 1280 x 1024 x 2
  CGD_REQUEST_BUFFER_SIZE = 100
};

static_assert(CGD_PIXELS_OFFSET + CGD_PIXELS_SIZE == CGD_BLOCK_SIZE, "pixel area ends the block");

// The word at `offset` of a mapped block (the block need not be aligned).
inline int32_t CGD_blockWord(const uint8_t *block, size_t offset) {
  int32_t value;
  memcpy(&value, block + offset, sizeof value);
  return value;
}

inline void CGD_setBlockWord(uint8_t *block, size_t offset, int32_t value) {
  memcpy(block + offset, &value, sizeof value);
}

// Bytes per row of a YUYV picture ('yuvs'): whole pixel pairs of 4 bytes.
inline int64_t CGD_yuyvRowBytes(int64_t width) { return ((width + 1) / 2) * 4; }

#endif
