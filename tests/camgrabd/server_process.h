// A camgrabd server started the way its client starts it: two pipes, a
// block file mapped by the client before the start, standard error captured
// in a file.
#ifndef CAMGRABD_TESTS_SERVER_PROCESS_H
#define CAMGRABD_TESTS_SERVER_PROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camgrabd_protocol.h"

class ServerProcess {
 public:
  struct Options {
    std::string program = CAMGRABD_SIM_PATH;
    std::string verbose = "0";
    bool withBlock = true;
    size_t blockFileSize = CGD_BLOCK_SIZE;  // what the client makes the file
  };

  ServerProcess() : ServerProcess(Options{}) {}
  explicit ServerProcess(const Options &options);
  ~ServerProcess();
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  // Writes `request` and reads one response up to and including its NUL
  // (empty if the server closed its pipe first).
  std::string send(const std::string &request);
  std::string send(uint8_t code) { return send(std::string(1, static_cast<char>(code))); }

  int32_t blockInt(size_t offset) const;
  void setBlockInt(size_t offset, int32_t value);
  uint8_t *block() const { return block_; }
  const std::string &blockPath() const { return blockPath_; }

  void closeRequests();   // the client closes its request pipe
  void closeResponses();  // the client stops reading responses
  bool responsesAtEnd();  // the server has closed its end
  int waitForExit();      // exit status, or -1 after a signal or a 10 s timeout
  std::string errorText() const;
  bool running();

 private:
  pid_t pid_ = -1;
  int requestFd_ = -1, responseFd_ = -1;
  uint8_t *block_ = nullptr;
  size_t mappedSize_ = 0;
  std::string blockPath_, errorPath_;
  int exitStatus_ = -2;
};

// Starts a program with exactly these arguments (argv[0] is the program),
// standard error to a file; returns its exit status (-1 after a signal or
// timeout) and what it printed.
int runWithArguments(const std::string &program, const std::vector<std::string> &arguments,
                     std::string *printed);

#endif
