#include "server/blocking.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/process.h"

namespace lumivale::server {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(std::max(8u, 2 * platform::processor_count()));
  return pool;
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
}  // namespace detail

void wait_for_blocking_tasks() {
  std::unique_lock lock(blocking_mutex);
  blocking_idle.wait(lock, [] { return blocking_running == 0; });
}

}  // namespace lumivale::server
