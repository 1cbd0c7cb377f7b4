#include "apoc/periodic/scheduler.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/nested_query.h"
#include "cypher/parser/parse_query.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/principal.h"
#include "cypher/session/write_query_hook.h"
#include "platform/thread.h"

namespace lumivale::apoc::scheduler {

using cypher::CypherError;

namespace {

struct JobList {
  std::shared_mutex lock;
  std::vector<PeriodicJob> jobs;
};

// Never destroyed: a job thread left running at process exit must not meet a destroyed list.
JobList& job_list() {
  static auto* list = new JobList;
  return *list;
}

// A started thread, its job's cancelled flag and whether its body has ended (then it joins at
// once).
struct JobThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::shared_ptr<std::atomic<bool>> finished;
};

// Lock order: the thread lock before the list lock, never the other way.
struct Threads {
  std::mutex lock;
  std::vector<JobThread> threads;
  bool stopped = false;
};

Threads& job_threads() {
  static auto* t = new Threads;
  return *t;
}

// Where waiting jobs sleep; every cancellation wakes them to look at their flags.
struct Wakeup {
  std::mutex lock;
  std::condition_variable cv;
};

Wakeup& wakeup() {
  static auto* w = new Wakeup;
  return *w;
}

// Call after setting cancelled flags. Taking the lock orders the flags before a waiter's next
// check, so no waiter misses one.
void wake_waiters() {
  Wakeup& w = wakeup();
  { std::lock_guard guard(w.lock); }
  w.cv.notify_all();
}

void cancel(const std::shared_ptr<std::atomic<bool>>& flag) {
  flag->exchange(true);
  wake_waiters();
}

// The longest single sleep; longer waits take several.
constexpr std::int64_t kLongestSleepMs = 3'600'000;

std::atomic<std::int64_t> second_ms{1000};
std::atomic<bool> fail_starts{false};

// Joins the threads whose bodies have ended; the thread lock is held.
void reap_finished(Threads& t) {
  std::erase_if(t.threads, [](JobThread& j) {
    if (!j.finished->load()) return false;
    j.thread.join();
    return true;
  });
}

std::int64_t saturating_ms(std::int64_t seconds) {
  const std::int64_t unit = second_ms.load();
  if (seconds <= 0) return 0;
  if (seconds > std::numeric_limits<std::int64_t>::max() / unit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return seconds * unit;
}

// Waits `ms` or until the flag is set; false when it was set.
bool wait_watching(std::int64_t ms, const std::atomic<bool>& cancelled) {
  Wakeup& w = wakeup();
  std::unique_lock lock(w.lock);
  while (ms > 0) {
    const std::int64_t sleep = std::min(ms, kLongestSleepMs);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(sleep);
    if (w.cv.wait_until(lock, until, [&] { return cancelled.load(); })) return false;
    ms -= sleep;
  }
  return !cancelled.load();
}

void report_failure(std::string_view name, std::string_view text) {
  // One write, so lines of jobs failing at once do not interleave.
  std::string line = "apoc.periodic job `";
  line.append(name).append("` failed: ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// One run through the hook; false when it failed (and was reported).
bool run_once(const PeriodicJob& job, const std::string& statement) {
  std::optional<std::string> error;
  try {
    error =
        cypher::session::run_write_query_hook({statement, job.database, job.user, job.by_api_key});
  } catch (const std::exception& e) {
    error = std::string(e.what());
  }
  if (!error) return true;
  report_failure(job.name, *error);
  return false;
}

std::string thread_name(std::string_view job) {
  std::string name = "apoc-periodic-";
  name.append(job);
  return name;
}

}  // namespace

PeriodicJob register_job(std::string name, std::int64_t delay, std::int64_t rate,
                         std::string database, std::string user, bool by_api_key, bool by_admin) {
  PeriodicJob job;
  job.name = std::move(name);
  job.delay = delay;
  job.rate = rate;
  job.database = std::move(database);
  job.user = std::move(user);
  job.by_api_key = by_api_key;
  job.by_admin = by_admin;
  JobList& list = job_list();
  std::unique_lock lock(list.lock);
  auto it = std::find_if(list.jobs.begin(), list.jobs.end(),
                         [&](const PeriodicJob& j) { return j.name == job.name; });
  if (it != list.jobs.end()) {
    if (it->by_admin && !by_admin) throw CypherError::semantic(kAdminJobRefusal);
    cancel(it->cancelled);
    list.jobs.erase(it);
  }
  list.jobs.push_back(job);
  return job;
}

std::optional<PeriodicJob> cancel_job(std::string_view name, bool caller_admin) {
  std::optional<PeriodicJob> found;
  {
    JobList& list = job_list();
    std::unique_lock lock(list.lock);
    auto it = std::find_if(list.jobs.begin(), list.jobs.end(),
                           [&](const PeriodicJob& j) { return j.name == name; });
    if (it == list.jobs.end()) return std::nullopt;
    if (it->by_admin && !caller_admin) throw CypherError::semantic(kAdminJobRefusal);
    cancel(it->cancelled);
    found = std::move(*it);
    list.jobs.erase(it);
  }
  Threads& t = job_threads();
  std::lock_guard lock(t.lock);
  reap_finished(t);
  return found;
}

std::vector<PeriodicJob> list_jobs() {
  std::vector<PeriodicJob> copies;
  {
    JobList& list = job_list();
    std::shared_lock lock(list.lock);
    copies = list.jobs;
  }
  std::stable_sort(copies.begin(), copies.end(),
                   [](const PeriodicJob& a, const PeriodicJob& b) { return a.name < b.name; });
  return copies;
}

namespace {

// Starts the job's thread, named "apoc-periodic-" + the job name (cut to the system's limit),
// which runs run_job; the thread lock is held and room was checked. Throws CypherError Runtime
// "apoc.periodic: cannot start job thread: " + the system's text (or "the server is stopping");
// the scheduler then no longer knows the thread.
void start_locked(Threads& t, const PeriodicJob& job, std::string statement) {
  if (t.stopped) {
    throw CypherError::runtime("apoc.periodic: cannot start job thread: the server is stopping");
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    if (fail_starts.load()) throw std::system_error(EAGAIN, std::generic_category());
    std::thread thread([job, statement = std::move(statement), finished] {
      platform::set_current_thread_name(thread_name(job.name));
      run_job(job, statement);
      finished->store(true);
    });
    t.threads.push_back(JobThread{std::move(thread), job.cancelled, std::move(finished)});
  } catch (const std::system_error& e) {
    throw CypherError::runtime(std::string("apoc.periodic: cannot start job thread: ") +
                               e.code().message());
  }
}

void check_room(Threads& t) {
  reap_finished(t);
  if (t.threads.size() >= kMaxJobThreads) throw CypherError::runtime(kTooManyJobsMessage);
}

}  // namespace

void run_job(const PeriodicJob& job, const std::string& statement) {
  const std::atomic<bool>& cancelled = *job.cancelled;
  bool waiting = true;
  if (job.delay > 0) waiting = wait_watching(saturating_ms(job.delay), cancelled);
  if (waiting && job.rate > 0) {
    const std::int64_t period = saturating_ms(job.rate);
    while (wait_watching(period, cancelled)) {
      if (!run_once(job, statement)) break;
    }
  } else if (waiting && !cancelled.load()) {
    run_once(job, statement);
  }
  job.done->exchange(true);
}

PeriodicJob submit_job(const core::GraphAccess& graph, std::string name, std::string statement,
                       std::int64_t delay, std::int64_t rate) {
  cypher::parser::parse_query(statement);
  std::string database, user;
  bool by_api_key = cypher::session::session_by_api_key();
  const bool by_admin = cypher::session::caller_may_administer();
  if (const cypher::eval::QueryContext* context = cypher::eval::current_query_context()) {
    database = context->database;
    user = context->session_user;
    by_api_key = context->by_api_key;
  }
  if (!cypher::session::write_query_hook_installed()) {
    PeriodicJob job = register_job(std::move(name), delay, rate, std::move(database),
                                   std::move(user), by_api_key, by_admin);
    try {
      cypher::executor::run_nested_query(
          graph, statement, {}, cypher::procedure::ProcedureEffect::Schema, "apoc.periodic");
    } catch (const CypherError& e) {
      report_failure(job.name, e.what());
    } catch (const core::GraphError& e) {
      report_failure(job.name, e.what());
    }
    job.done->exchange(true);
    return job;
  }
  Threads& t = job_threads();
  std::lock_guard lock(t.lock);
  check_room(t);
  PeriodicJob job = register_job(std::move(name), delay, rate, std::move(database), std::move(user),
                                 by_api_key, by_admin);
  try {
    start_locked(t, job, std::move(statement));
  } catch (const CypherError&) {
    // A job that cannot run is not left listed as if it would.
    JobList& list = job_list();
    std::unique_lock list_lock(list.lock);
    std::erase_if(list.jobs, [&](const PeriodicJob& j) { return j.done == job.done; });
    throw;
  }
  return job;
}

void shutdown_jobs() {
  Threads& t = job_threads();
  std::vector<JobThread> taken;
  {
    std::lock_guard lock(t.lock);
    t.stopped = true;
    taken = std::move(t.threads);
    t.threads.clear();
  }
  {
    JobList& list = job_list();
    std::shared_lock lock(list.lock);
    for (const PeriodicJob& job : list.jobs) job.cancelled->exchange(true);
  }
  for (JobThread& j : taken) j.cancelled->exchange(true);
  wake_waiters();
  for (JobThread& j : taken) j.thread.join();
}

void set_second_for_testing(std::chrono::milliseconds second) {
  second_ms.store(std::max<std::int64_t>(1, second.count()));
}

void fail_thread_starts_for_testing(bool fail) { fail_starts.store(fail); }

void reset_for_testing() {
  shutdown_jobs();
  {
    JobList& list = job_list();
    std::unique_lock lock(list.lock);
    list.jobs.clear();
  }
  Threads& t = job_threads();
  std::lock_guard lock(t.lock);
  t.stopped = false;
}

}  // namespace lumivale::apoc::scheduler
