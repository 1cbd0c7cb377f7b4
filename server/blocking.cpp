#include "server/blocking.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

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
