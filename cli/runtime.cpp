#include "cli/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "server/asio.h"

namespace lumivale::cli {
namespace {

// Workers that ran exchanges never return from their thread: a thread that ends runs the
// allocator's per-thread clean-up, and with the system's mimalloc (2.0.9) that clean-up spins
// forever once the thread has freed memory that other threads allocated. A stopped worker reports
// that it is idle and then waits here until the process ends. Never destroyed, so a parked thread
// never waits on a destroyed object.
struct Parking {
  std::mutex mutex;
  std::condition_variable idle_changed;
  std::condition_variable never;
  unsigned idle = 0;
};
Parking& parking() {
  static Parking* const p = new Parking;
  return *p;
}

}  // namespace

struct ShellRuntime::State {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  std::vector<std::thread> workers;
  // Parked workers of earlier runtimes.
  unsigned idle_before = 0;
};

ShellRuntime::ShellRuntime() : state_(std::make_unique<State>()) {
  {
    Parking& p = parking();
    std::lock_guard hold(p.mutex);
    state_->idle_before = p.idle;
  }
  const unsigned count = std::max(1u, platform::processor_count());
  state_->workers.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    state_->workers.emplace_back([ctx = &state_->context] {
      ctx->run();
      Parking& p = parking();
      std::unique_lock hold(p.mutex);
      ++p.idle;
      p.idle_changed.notify_all();
      p.never.wait(hold, [] { return false; });
    });
  }
}

ShellRuntime::~ShellRuntime() {
  state_->work.reset();
  state_->context.stop();
  // Every worker has left the context before it goes; then none touches the state again.
  Parking& p = parking();
  std::unique_lock hold(p.mutex);
  const unsigned target = state_->idle_before + static_cast<unsigned>(state_->workers.size());
  p.idle_changed.wait(hold, [&] { return p.idle >= target; });
  for (std::thread& t : state_->workers) t.detach();
}

boost::asio::io_context& ShellRuntime::context() { return state_->context; }

}  // namespace lumivale::cli
