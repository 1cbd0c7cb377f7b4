// Runs training jobs on threads of their own, at most a bounded number at once, each with a
// cancellation flag; shutdown sets the flags and joins every thread, so no job outlives the
// stores and databases it writes to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ml_procedures/job_store.h"

namespace lumivale::ml_procedures {

class TrainingJobRunner {
 public:
  // The job's body: trains, stores its model and records its final state. It should look at the
  // flag now and then and end early once it is set.
  using Job = std::function<void(const std::atomic<bool>& cancelled)>;
  // Starts a thread with `start_thread` (tests pass one that fails); default: std::thread.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // At most `max_jobs` at once; the jobs record their states in `jobs`.
  TrainingJobRunner(TrainingJobStore& jobs, unsigned max_jobs, ThreadStarter start_thread = {});
  ~TrainingJobRunner();
  TrainingJobRunner(const TrainingJobRunner&) = delete;
  TrainingJobRunner& operator=(const TrainingJobRunner&) = delete;

  // Records the job as running and starts it. Returns none when it started (or its thread could
  // not start, which records the job as failed "could not start the training thread: cause"),
  // otherwise why it was refused: "N training jobs are running; wait for one to finish", or
  // "the server is shutting down". A refused job is not recorded.
  std::optional<std::string> start(const std::string& job_id, Job job);
  // Sets every running job's flag, waits for all of them, and refuses new ones from then on.
  void cancel_and_join();

  unsigned max_jobs() const { return max_jobs_; }
  unsigned running() const;
  // Blocks until no job runs (tests and tools that wait for their jobs).
  void wait_idle();

 private:
  struct Slot {
    std::thread thread;
    std::atomic<bool> cancelled{false};
    bool done = false;
  };
  void reap_locked(std::list<std::unique_ptr<Slot>>& finished);

  TrainingJobStore& jobs_;
  const unsigned max_jobs_;
  ThreadStarter start_thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<Slot>> slots_;
  unsigned running_ = 0;
  bool closed_ = false;
};

// max(2, processors / 4).
unsigned default_max_training_jobs();

// The runner of the process, over training_job_store(), created on first use.
TrainingJobRunner& training_job_runner();
// Cancels and joins the process's training jobs (the server at shutdown, the tools and test
// programs before they exit); nothing happens when no runner was made.
void shutdown_training_jobs();

}  // namespace lumivale::ml_procedures
