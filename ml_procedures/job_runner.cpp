#include "ml_procedures/job_runner.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/process.h"

namespace lumivale::ml_procedures {

unsigned default_max_training_jobs() { return std::max(2u, platform::processor_count() / 4); }

TrainingJobRunner::TrainingJobRunner(TrainingJobStore& jobs, unsigned max_jobs,
                                     ThreadStarter start_thread)
    : jobs_(jobs), max_jobs_(std::max(1u, max_jobs)), start_thread_(std::move(start_thread)) {
  if (!start_thread_) start_thread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

TrainingJobRunner::~TrainingJobRunner() { cancel_and_join(); }

void TrainingJobRunner::reap_locked(std::list<std::unique_ptr<Slot>>& finished) {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if ((*it)->done) {
      finished.push_back(std::move(*it));
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::string> TrainingJobRunner::start(const std::string& job_id, Job job) {
  std::list<std::unique_ptr<Slot>> finished;
  {
    // The thread is made under the lock, so shutdown never meets a slot without its thread.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return std::string("the server is shutting down");
    reap_locked(finished);
    if (running_ >= max_jobs_) {
      return std::to_string(running_) + " training jobs are running; wait for one to finish";
    }
    slots_.push_back(std::make_unique<Slot>());
    Slot* slot = slots_.back().get();
    ++running_;
    jobs_.start(job_id);
    auto body = [this, slot, job = std::move(job)] {
      try {
        job(slot->cancelled);
      } catch (...) {
        // The job records its own failures; nothing may escape a thread.
      }
      std::lock_guard<std::mutex> done(mutex_);
      slot->done = true;
      --running_;
      changed_.notify_all();
    };
    try {
      slot->thread = start_thread_(std::move(body));
    } catch (const std::system_error& e) {
      jobs_.update_job_status(job_id, JobFailed{"could not start the training thread: " + e.code().message()});
      slot->done = true;
      --running_;
    } catch (const std::exception& e) {
      jobs_.update_job_status(job_id, JobFailed{std::string("could not start the training thread: ") + e.what()});
      slot->done = true;
      --running_;
    }
  }
  // Threads of jobs that ended are joined outside the lock (they may still be on their way out).
  for (auto& s : finished) {
    if (s->thread.joinable()) s->thread.join();
  }
  return std::nullopt;
}

void TrainingJobRunner::cancel_and_join() {
  std::list<std::unique_ptr<Slot>> all;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    for (auto& s : slots_) s->cancelled.store(true);
    all.swap(slots_);
  }
  for (auto& s : all) {
    if (s->thread.joinable()) s->thread.join();
  }
}

unsigned TrainingJobRunner::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void TrainingJobRunner::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

namespace {
std::mutex global_mutex;
// Never destroyed: static destruction must not join threads that use stores already gone. Owners
// of the process call shutdown_training_jobs() before they exit.
TrainingJobRunner* global_runner = nullptr;
}  // namespace

TrainingJobRunner& training_job_runner() {
  std::lock_guard<std::mutex> lock(global_mutex);
  if (!global_runner) {
    global_runner = new TrainingJobRunner(training_job_store(), default_max_training_jobs());
  }
  return *global_runner;
}

void shutdown_training_jobs() {
  TrainingJobRunner* runner = nullptr;
  {
    std::lock_guard<std::mutex> lock(global_mutex);
    runner = global_runner;
  }
  if (runner) runner->cancel_and_join();
}

}  // namespace lumivale::ml_procedures
