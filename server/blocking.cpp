#include "server/blocking.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace lumivale::server {

namespace {

// A positive number from the environment variable `name`, read once by the caller.
std::optional<std::size_t> test_setting(const char* name) {
  const std::optional<std::string> text = platform::environment_variable(name);
  if (!text) return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc{} || end != text->data() + text->size() || value == 0) return std::nullopt;
  return value;
}

std::atomic<std::size_t> pool_tasks{0};

}  // namespace

std::size_t blocking_threads() {
  static const std::size_t threads =
      test_setting("LUMIVALE_TEST_BLOCKING_THREADS")
          .value_or(std::max<std::size_t>(64, std::size_t{4} * platform::processor_count()));
  return threads;
}

std::size_t blocking_queue_places() {
  static const std::size_t places =
      test_setting("LUMIVALE_TEST_BLOCKING_QUEUE").value_or(blocking_threads());
  return places;
}

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(blocking_threads());
  return pool;
}

std::size_t blocking_runners() {
  static const std::size_t count =
      std::clamp<std::size_t>(platform::processor_count(), 1, blocking_threads());
  return count;
}

namespace {

// The line of tasks of the blocking pool and the runners that work it off. A runner is a pool
// thread that took a task and, when it is done, takes the first one in line, until the line is
// empty. A watcher thread sees to runners that stopped finishing tasks (their statements sleep,
// wait or run long): once none finished for kStall while tasks wait, each waiting task gets a
// runner of its own (up to the pool's threads), as if every task had its own thread; runners
// beyond blocking_runners() end with their task. The watcher looks every kStall while the
// runners are all taken, and sleeps otherwise.
class Runners {
 public:
  static constexpr std::chrono::milliseconds kStall{2};

  explicit Runners(boost::asio::thread_pool& pool) : pool_(pool) {}

  void post(detail::PoolTask task) {
    {
      std::lock_guard lock(mutex_);
      if (running_ >= blocking_runners() || !line_.empty()) {
        line_.push_back(std::move(task));
        if (!watcher_.joinable()) {
          watcher_ = std::thread([this] { watch(); });
        } else if (watcher_asleep_) {
          wake_.notify_one();
        }
        return;
      }
      ++running_;
    }
    start(std::move(task));
  }

 private:
  void start(detail::PoolTask task) {
    boost::asio::post(pool_, [this, task = std::move(task)]() mutable { run(std::move(task)); });
  }

  void run(detail::PoolTask task) {
    for (;;) {
      {
        detail::PoolTask current = std::move(task);
        current();
      }
      std::lock_guard lock(mutex_);
      ++finished_;
      // A runner the watcher added goes once the line moves again (the others work it off).
      if (line_.empty() || running_ > blocking_runners()) {
        --running_;
        return;
      }
      task = std::move(line_.front());
      line_.pop_front();
    }
  }

  void watch() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = finished_;
    std::vector<detail::PoolTask> started;
    for (;;) {
      if (line_.empty() && running_ < blocking_runners()) {
        watcher_asleep_ = true;
        wake_.wait(lock, [this] { return !line_.empty(); });
        watcher_asleep_ = false;
        seen = finished_;
      }
      wake_.wait_for(lock, kStall);
      if (line_.empty() || finished_ != seen) {
        seen = finished_;
        continue;
      }
      // Nothing finished for kStall while tasks wait: every task in line gets a runner.
      while (!line_.empty() && running_ < blocking_threads()) {
        started.push_back(std::move(line_.front()));
        line_.pop_front();
        ++running_;
      }
      lock.unlock();
      for (detail::PoolTask& task : started) start(std::move(task));
      started.clear();
      lock.lock();
      seen = finished_;
    }
  }

  boost::asio::thread_pool& pool_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<detail::PoolTask> line_;
  std::size_t running_ = 0;
  std::uint64_t finished_ = 0;
  bool watcher_asleep_ = false;
  std::thread watcher_;
};

// Never destroyed: a pool thread may still finish a task while the process exits.
Runners& runners() {
  static Runners* const line = new Runners(blocking_pool());
  return *line;
}

}  // namespace

namespace detail {
void post_to_runners(PoolTask task) { runners().post(std::move(task)); }
}  // namespace detail

boost::asio::thread_pool& control_pool() {
  // A few threads: a log-on's bcrypt check takes a fraction of a second, and the lane runs
  // nothing longer.
  static boost::asio::thread_pool pool(8);
  return pool;
}

bool statement_refused() {
  return pool_tasks.load(std::memory_order_relaxed) >= blocking_threads() + blocking_queue_places();
}

namespace {
std::mutex blocking_mutex;
std::condition_variable blocking_idle;
std::size_t blocking_running = 0;
}  // namespace

namespace detail {
void blocking_task_started() {
  std::lock_guard lock(blocking_mutex);
  ++blocking_running;
}
void blocking_task_finished() {
  std::lock_guard lock(blocking_mutex);
  if (--blocking_running == 0) blocking_idle.notify_all();
}
void pool_task_posted() { pool_tasks.fetch_add(1, std::memory_order_relaxed); }
void pool_task_done() { pool_tasks.fetch_sub(1, std::memory_order_relaxed); }
}  // namespace detail

void wait_for_blocking_tasks() {
  std::unique_lock lock(blocking_mutex);
  blocking_idle.wait(lock, [] { return blocking_running == 0; });
}

}  // namespace lumivale::server
