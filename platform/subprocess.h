// A child program started without a shell, its standard output and error going to one file;
// for tools and benchmarks that drive the server program from outside.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumivale::platform {

class Subprocess {
 public:
  // Starts `program` with `args`; standard output and error are appended to `output`. Throws
  // std::system_error when the program cannot be started.
  Subprocess(const std::string& program, const std::vector<std::string>& args,
             const std::filesystem::path& output);
  // Kills the child (SIGKILL) and reaps it if it is still running.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Sends a signal (SIGTERM is 15, SIGINT 2).
  void signal(int signal_number);
  // Waits for the end; returns the exit status, or 128 + the signal that ended it.
  int wait();

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

}  // namespace lumivale::platform
