// The program's runtime: one I/O context per processor, each run by its own thread. A connection
// and the task that owns it stay on one context, so a completion never hands work to another
// thread (with one shared context every answer woke a second thread, and the futex traffic cost
// more processor time than the queries being measured).
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "server/asio.h"

namespace lumivale::bench {

class BenchPool {
 public:
  // Throws std::system_error when a thread cannot be started. Threads are never joined: they
  // run until the process ends.
  explicit BenchPool(unsigned threads);
  BenchPool(const BenchPool&) = delete;
  BenchPool& operator=(const BenchPool&) = delete;

  std::size_t size() const { return contexts_.size(); }
  // The context of task `i`, round robin; context 0 is the driver's, run by the calling thread.
  boost::asio::io_context& context(std::size_t i) { return *contexts_[i % contexts_.size()]; }
  // Runs context 0 on the calling thread until stop().
  void run_main();
  void stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
};

}  // namespace lumivale::bench
