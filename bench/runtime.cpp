#include "bench/runtime.h"

#include <algorithm>

namespace lumivale::bench {

BenchPool::BenchPool(unsigned threads) {
  const unsigned n = std::max(1u, threads);
  for (unsigned i = 0; i < n; ++i) {
    // One thread per context: the context may skip its internal locking hints.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
  for (unsigned i = 1; i < n; ++i) {
    threads_.emplace_back([ctx = contexts_[i].get()] { ctx->run(); });
    threads_.back().detach();
  }
}

void BenchPool::run_main() { contexts_[0]->run(); }

void BenchPool::stop() {
  for (auto& ctx : contexts_) ctx->stop();
}

}  // namespace lumivale::bench
