// The camgrabd process: start-up, the request loop over two pipes and the
// shared block, and shutdown.
#ifndef CAMGRABD_SERVER_H
#define CAMGRABD_SERVER_H

extern int gPipeInput;
extern int gPipeOutput;
extern const char *const CGD_MSG_NAMES[14];
extern const char *const CGD_RESPONSE_SUCCESS;
extern const char *const CGD_RESPONSE_ERROR;

// camgrabd verbose input-descriptor output-descriptor [block-file];
// returns the exit status.
int camgrabdMain(int argc, char **argv);

int sendResponseString(const char *str);
int sendDeviceCountAndNames();

#endif
