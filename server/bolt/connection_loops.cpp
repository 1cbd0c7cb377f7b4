#include "server/bolt/connection_loops.h"

#include <algorithm>

#include "platform/process.h"
#include "server/io_thread.h"

namespace lumivale::server::bolt {

unsigned default_loop_count() { return std::clamp(platform::processor_count(), 1u, 16u); }

ConnectionLoops::ConnectionLoops(unsigned count) {
  count = std::max(1u, count);
  last_.store(count - 1, std::memory_order_relaxed);  // the first connection goes to loop 0
  loops_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->work.emplace(loop->io.get_executor());
    loops_.push_back(std::move(loop));
  }
  for (auto& loop : loops_) {
    loop->thread = std::thread([io = &loop->io] { run_io_thread(*io); });
  }
}

ConnectionLoops::~ConnectionLoops() {
  stop();
  close();
}

std::size_t ConnectionLoops::choose() const {
  const std::size_t n = loops_.size();
  const std::size_t start = (last_.load(std::memory_order_relaxed) + 1) % n;
  std::size_t best = start;
  std::size_t best_count = loops_[start]->connections.load(std::memory_order_relaxed);
  for (std::size_t k = 1; k < n && best_count > 0; ++k) {
    const std::size_t i = (start + k) % n;
    const std::size_t c = loops_[i]->connections.load(std::memory_order_relaxed);
    if (c < best_count) {
      best = i;
      best_count = c;
    }
  }
  return best;
}

ConnectionLoops::Lease ConnectionLoops::lease(std::size_t i) {
  last_.store(i, std::memory_order_relaxed);
  Loop& loop = *loops_[i];
  loop.connections.fetch_add(1, std::memory_order_relaxed);
  return Lease(loop.io.get_executor(), &loop.connections);
}

void ConnectionLoops::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
}

void ConnectionLoops::close() {
  stop();
  // Each context drops its parked connections as it goes; a dropped connection releases its
  // lease on its own loop, which is destroyed after its context.
  loops_.clear();
}

}  // namespace lumivale::server::bolt
