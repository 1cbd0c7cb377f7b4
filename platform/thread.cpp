#include "platform/thread.h"

#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <system_error>

namespace lumivale::platform {
namespace {

struct Attr {
  pthread_attr_t attr;
  Attr() {
    if (const int rc = pthread_attr_init(&attr); rc != 0) {
      throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
    }
  }
  ~Attr() { pthread_attr_destroy(&attr); }
  Attr(const Attr&) = delete;
  Attr& operator=(const Attr&) = delete;
};

std::size_t page_rounded(std::size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
  if (bytes < PTHREAD_STACK_MIN) bytes = PTHREAD_STACK_MIN;
  return (bytes + unit - 1) / unit * unit;
}

struct Task {
  const std::function<void()>* fn;
  std::exception_ptr error;
  bool low_priority = false;
};

void* run_task(void* arg) {
  auto* task = static_cast<Task*>(arg);
  try {
    if (task->low_priority) {
      // The nice value is per thread here; a refusal leaves the normal priority.
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    }
    (*task->fn)();
  } catch (...) {
    task->error = std::current_exception();
  }
  return nullptr;
}

void run_and_join(const pthread_attr_t* attr, Task& task) {
  pthread_t thread;
  if (const int rc = pthread_create(&thread, attr, run_task, &task); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
  pthread_join(thread, nullptr);
  if (task.error) std::rethrow_exception(task.error);
}

}  // namespace

void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  Attr attr;
  if (const int rc = pthread_attr_setstacksize(&attr.attr, page_rounded(stack_bytes)); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
  }
  Task task{&fn, nullptr};
  run_and_join(&attr.attr, task);
}

void run_at_low_priority(const std::function<void()>& fn) {
  Task task{&fn, nullptr, true};
  run_and_join(nullptr, task);
}

std::size_t default_thread_stack_bytes() {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  std::size_t bytes = 0;
  pthread_attr_getstacksize(&attr, &bytes);
  pthread_attr_destroy(&attr);
  return bytes;
}

void raise_default_thread_stack(std::size_t min_bytes) {
  if (default_thread_stack_bytes() >= min_bytes) return;
  Attr attr;
  if (const int rc = pthread_getattr_default_np(&attr.attr); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_getattr_default_np");
  }
  if (const int rc = pthread_attr_setstacksize(&attr.attr, page_rounded(min_bytes)); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
  }
  if (const int rc = pthread_setattr_default_np(&attr.attr); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_setattr_default_np");
  }
}

void set_current_thread_name(std::string_view name) {
  char cut[16] = {};
  name.copy(cut, 15);
  (void)pthread_setname_np(pthread_self(), cut);
}

}  // namespace lumivale::platform
