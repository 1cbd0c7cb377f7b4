// The periodic job scheduler: statements run in the background once, after a delay or every N
// seconds under a job name. Each run goes through the write-query hook as its own committed write,
// on the database and with the user of the statement that submitted the job. Without a hook (the
// shell, the administration program) a job runs once, at once, inside the submitting statement.
//
// The job list is one process-wide ordered list behind a reader-writer lock that is never held
// while a statement runs or rows are built. The scheduler owns every job thread: finished ones are
// joined at the next registration or cancellation, and shutdown_jobs() stops and joins them all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc::scheduler {

// At most this many job threads live at once.
inline constexpr std::size_t kMaxJobThreads = 1024;
inline constexpr char kTooManyJobsMessage[] =
    "apoc.periodic: too many running jobs (at most 1024)";

// One registered job. Copies share the two flags, so a copy shows them as they are now.
struct PeriodicJob {
  std::string name;
  std::int64_t delay = 0;  // seconds before the first run
  std::int64_t rate = 0;   // seconds between runs; 0: a single run
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // Of the submitting statement: every run is made on this database as this user (with the API
  // key's rights when the statement came by the key).
  std::string database;
  std::string user;
  bool by_api_key = false;
  // Submitted by a caller who may administer: only such a caller may replace or cancel it, so a
  // writer cannot swap an administrator's job for one of its own.
  bool by_admin = false;
};

inline constexpr char kAdminJobRefusal[] = "admin privilege required";

// Appends a new job (both flags false) to the list, first cancelling and removing the job of the
// same name; returns it. Throws CypherError Semantic kAdminJobRefusal, changing nothing, when the
// job of the same name is by_admin and the new one is not.
PeriodicJob register_job(std::string name, std::int64_t delay, std::int64_t rate,
                         std::string database = {}, std::string user = {}, bool by_api_key = false,
                         bool by_admin = false);

// Cancels and removes the job of that name and returns it (flags still shared); none when absent.
// A by_admin job is left as it is for a caller that may not administer (`caller_admin` false):
// CypherError Semantic kAdminJobRefusal.
std::optional<PeriodicJob> cancel_job(std::string_view name, bool caller_admin = true);

// A copy of every listed job, sorted by name bytes (a prefix first).
std::vector<PeriodicJob> list_jobs();

// The body of a job thread: waits the delay, then runs the statement once, or every `rate`
// seconds until cancelled, through the write-query hook. A waiting job sleeps until its time or
// its cancellation, whichever comes first: cancelling wakes it at once, and a thousand waiting
// jobs cost no processor time. A failed run writes
// "apoc.periodic job `name` failed: " + the text and a line feed to standard error and ends the
// job. Sets `done` at the end. A run in progress is never interrupted.
void run_job(const PeriodicJob& job, const std::string& statement);

// Submission: checks the statement's syntax (its CypherError ends the call with nothing
// registered), registers the job under the calling statement's database and user (by_admin when
// that caller may administer), then either
// starts its thread (write-query hook installed; with kTooManyJobsMessage checked before anything
// is registered, and a job whose thread cannot start removed again) or runs the statement once
// now inside the calling statement on `graph`, a failure printed as a background one would be,
// and sets `done`. Returns the job as registered.
PeriodicJob submit_job(const core::GraphAccess& graph, std::string name, std::string statement,
                       std::int64_t delay, std::int64_t rate);

// Sets every job's cancelled flag and joins every job thread: returns at once for waiting jobs,
// after the statement's end for a running one. Jobs submitted later fail to start.
void shutdown_jobs();

// Test hooks: the length of one second of delays and rates (1,000 ms unless set), and an empty,
// running scheduler (every job stopped and joined first).
void set_second_for_testing(std::chrono::milliseconds second);
void reset_for_testing();
// Test hook: while set, starting a job thread fails as the system refusing a thread would.
void fail_thread_starts_for_testing(bool fail);

}  // namespace lumivale::apoc::scheduler
