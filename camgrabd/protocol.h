// The wire protocol between camgrabd and its client: request codes, the
// responses and the layout of the shared block.
#ifndef CAMGRABD_PROTOCOL_H
#define CAMGRABD_PROTOCOL_H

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
  CGD_ARG0_OFFSET = 0,       // verbose flag or device index; device count
  CGD_ARG1_OFFSET = 4,       // width; result value
  CGD_ARG2_OFFSET = 8,       // height; frame size
  CGD_SETUP_RESULT_OFFSET = 12,
  CGD_NAME_TABLE_OFFSET = 4, // 20 slots of 256 bytes
  CGD_NAME_TABLE_SIZE = 5120,
  CGD_PIXELS_OFFSET = 3072,
  CGD_PIXELS_SIZE = 2621440, // 1280 x 1024 x 2
  CGD_REQUEST_BUFFER_SIZE = 100
};

#endif
