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

#include "platform/allocator.h"
#include "platform/process.h"
#include "server/in_flight_count.h"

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

// The threads that run statements. An idle thread waits on its own condition, so a task wakes
// exactly the thread it is given to: the one that went idle last. Threads start when a task finds
// none idle, up to the limit, and never end (a thread that ends runs the allocator's per-thread
// clean-up, which the process has no need of); the pool is never destroyed, so no thread waits
// on a destroyed object.
class StatementPool {
 public:
  explicit StatementPool(std::size_t limit) : limit_(limit) {}

  void submit(detail::PoolTask task) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (!idle_.empty()) {
      Worker* worker = idle_.back();
      idle_.pop_back();
      worker->task.emplace(std::move(task));
      ++running_;
      lock.unlock();
      worker->wake.notify_one();
      return;
    }
    if (started_ < limit_) {
      ++started_;
      ++running_;
      lock.unlock();
      // The task stays here until the thread exists.
      auto first = std::make_unique<std::optional<detail::PoolTask>>(std::move(task));
      try {
        std::thread([this, held = first.get()] {
          std::optional<detail::PoolTask> own = std::move(*held);
          delete held;
          work(std::move(*own));
        }).detach();
        (void)first.release();
        return;
      } catch (...) {
        // Without a new thread the task waits for one that runs already; with none, the caller
        // learns it at once.
        lock.lock();
        --started_;
        --running_;
        if (started_ == 0) throw;
        queue_.push_back(std::move(**first));
        return;
      }
    }
    queue_.push_back(std::move(task));
  }

  // At the process's end: tasks still queued are dropped, new ones refused, and the caller waits
  // for those running, which may use what is destroyed after this returns.
  void close() {
    std::deque<detail::PoolTask> dropped;
    std::unique_lock lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    // A task that ends the process waits for the others, not for itself.
    const std::size_t own = on_pool_thread ? 1 : 0;
    all_idle_.wait(lock, [this, own] { return running_ <= own; });
    lock.unlock();
  }

 private:
  struct Worker {
    std::condition_variable wake;
    std::optional<detail::PoolTask> task;
  };

  void work(detail::PoolTask first) {
    on_pool_thread = true;
    Worker self;
    std::optional<detail::PoolTask> task(std::move(first));
    for (;;) {
      (*task)();
      task.reset();
      std::unique_lock lock(mutex_);
      if (!queue_.empty() && !closed_) {
        task.emplace(std::move(queue_.front()));
        queue_.pop_front();
        continue;
      }
      if (--running_ == 0) all_idle_.notify_all();
      idle_.push_back(&self);
      // What its tasks left (a result read elsewhere, a background tidy of what a load built)
      // goes back while it waits: soon after its task, then less often.
      platform::IdleMemorySweep sweep;
      while (!self.task) {
        if (self.wake.wait_for(lock, sweep.wait(), [&self] { return self.task.has_value(); })) {
          break;
        }
        lock.unlock();
        sweep.sweep();
        lock.lock();
      }
      task.emplace(std::move(*self.task));
      self.task.reset();
    }
  }

  static thread_local bool on_pool_thread;

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable all_idle_;
  std::deque<detail::PoolTask> queue_;
  // Idle threads, the one that went idle last at the back.
  std::vector<Worker*> idle_;
  std::size_t started_ = 0;
  // Threads running a task or about to.
  std::size_t running_ = 0;
  bool closed_ = false;
};

thread_local bool StatementPool::on_pool_thread = false;

StatementPool& statement_pool() {
  static StatementPool* const pool = new StatementPool(blocking_threads());
  // Destroyed before whatever was set up before the first statement, as a pool that joins its
  // threads would be.
  static const struct CloseAtExit {
    ~CloseAtExit() { pool->close(); }
  } close_at_exit;
  return *pool;
}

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

  explicit Runners(StatementPool& pool) : pool_(pool) {}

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
    pool_.submit(
        detail::PoolTask([this, task = std::move(task)]() mutable { run(std::move(task)); }));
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

  StatementPool& pool_;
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
  static Runners* const line = new Runners(statement_pool());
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

boost::asio::thread_pool& admin_pool() {
  // An administrator runs a handful of statements at once; other users never reach these.
  static boost::asio::thread_pool pool(8);
  return pool;
}

bool statement_pool_busy() {
  return pool_tasks.load(std::memory_order_relaxed) >= blocking_threads();
}

Lane statement_lane(bool administrator, bool controls) {
  if (administrator && (controls || statement_pool_busy())) return Lane::Admin;
  return Lane::Statements;
}

bool statement_refused() {
  return pool_tasks.load(std::memory_order_relaxed) >= blocking_threads() + blocking_queue_places();
}

namespace {
InFlightCount& blocking_running() {
  static InFlightCount count;
  return count;
}
}  // namespace

namespace detail {
void blocking_task_started() { blocking_running().add(); }
void blocking_task_finished() { blocking_running().remove(); }
void pool_task_posted() { pool_tasks.fetch_add(1, std::memory_order_relaxed); }
void pool_task_done() { pool_tasks.fetch_sub(1, std::memory_order_relaxed); }
}  // namespace detail

void wait_for_blocking_tasks() { blocking_running().wait_for_zero(); }

}  // namespace lumivale::server
