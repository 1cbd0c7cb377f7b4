// The shell's asynchronous runtime: an I/O context run by worker threads (one per processor),
// on which the network backend runs its exchanges to completion.
#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace lumivale::cli {

class ShellRuntime {
 public:
  // Throws std::system_error when a worker cannot be started.
  ShellRuntime();
  // Stops the context and joins the workers.
  ~ShellRuntime();
  ShellRuntime(const ShellRuntime&) = delete;
  ShellRuntime& operator=(const ShellRuntime&) = delete;

  boost::asio::io_context& context();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumivale::cli
