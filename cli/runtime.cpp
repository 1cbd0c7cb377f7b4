#include "cli/runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "server/asio.h"

namespace lumivale::cli {

struct ShellRuntime::State {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  std::vector<std::thread> workers;
};

ShellRuntime::ShellRuntime() : state_(std::make_unique<State>()) {
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  state_->workers.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    state_->workers.emplace_back([ctx = &state_->context] { ctx->run(); });
  }
}

ShellRuntime::~ShellRuntime() {
  state_->work.reset();
  state_->context.stop();
  for (std::thread& t : state_->workers) t.join();
}

boost::asio::io_context& ShellRuntime::context() { return state_->context; }

}  // namespace lumivale::cli
