// The event loops Bolt connections run on: each loop is one io_context run by one thread of its
// own, and a connection stays on the loop it was given. The thread that sees a connection's socket
// become readable then runs the connection's handlers itself and goes back to waiting on the same
// loop. (An io_context run by several threads hands its reactor to another thread at every
// event, a futex wake-up and often a sleeping processor per message; a connection whose round trip
// costs tens of microseconds pays more for those wake-ups than for its statement.)
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "server/asio.h"

namespace lumivale::server::bolt {

// How many loops a server runs: one per processor this process may use, at most 16. More loops
// than processors only take the processors from each other: a busy loop the system preempts for
// another of the server's holds up every connection on it for a time slice.
unsigned default_loop_count();

class ConnectionLoops {
 public:
  // `count` loops (at least one), each with its thread running.
  explicit ConnectionLoops(unsigned count);
  // Stops and closes what is still running.
  ~ConnectionLoops();
  ConnectionLoops(const ConnectionLoops&) = delete;
  ConnectionLoops& operator=(const ConnectionLoops&) = delete;

  // A connection's place on a loop: the loop's executor, counted as one of the loop's
  // connections until the lease is dropped.
  class Lease {
   public:
    Lease() = default;
    Lease(boost::asio::any_io_executor executor, std::atomic<std::size_t>* count)
        : executor_(std::move(executor)), count_(count) {}
    Lease(Lease&& other) noexcept
        : executor_(std::move(other.executor_)), count_(std::exchange(other.count_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease() {
      if (count_ != nullptr) count_->fetch_sub(1, std::memory_order_relaxed);
    }
    const boost::asio::any_io_executor& executor() const { return executor_; }

   private:
    boost::asio::any_io_executor executor_;
    std::atomic<std::size_t>* count_ = nullptr;
  };

  // The loop for a new connection: the one with the fewest connections, the earliest on a tie
  // after the last one chosen (so a burst of connections spreads over every loop).
  Lease lease() { return lease(choose()); }
  // That loop's index, counting nothing yet; and a place on the loop `i`.
  std::size_t choose() const;
  Lease lease(std::size_t i);
  // The loop `i`'s executor, counting nothing (the place comes with lease(i)).
  boost::asio::any_io_executor executor(std::size_t i) const { return loops_[i]->io.get_executor(); }

  std::size_t size() const { return loops_.size(); }
  // Connections the loop `i` holds now (for tests).
  std::size_t connections(std::size_t i) const {
    return loops_[i]->connections.load(std::memory_order_relaxed);
  }

  // Stops every loop and waits for its thread; handlers not run stay queued and are dropped by
  // close(). Idempotent.
  void stop();
  // After stop(): destroys the loops and with them every connection still parked on one (their
  // coroutines and sockets). Call it once nothing else (a blocking-pool task) may still use a
  // connection's state. Idempotent.
  void close();

 private:
  struct Loop {
    // Declared first, destroyed last: the leases of the connections the context drops count here.
    std::atomic<std::size_t> connections{0};
    // One thread runs it: the scheduler never wakes a second thread for the reactor.
    boost::asio::io_context io{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread thread;
  };

  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> last_{0};
  bool stopped_ = false;
};

}  // namespace lumivale::server::bolt
