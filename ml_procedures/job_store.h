// The process-wide record of training jobs: each job id's state (running, completed or failed)
// and its start in whole UTC seconds. Memory only; records are never removed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "cypher/cypher_value.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;

struct JobRunning {
  bool operator==(const JobRunning&) const = default;
};
struct JobCompleted {
  std::string model_info;       // a JSON object text
  std::string selection_stats;  // a JSON object text
  std::string model_name;
  std::uint64_t train_millis = 0;
  bool operator==(const JobCompleted&) const = default;
};
struct JobFailed {
  std::string message;
  bool operator==(const JobFailed&) const = default;
};
using JobState = std::variant<JobRunning, JobCompleted, JobFailed>;

struct JobRecord {
  JobState state;
  std::uint64_t started_at = 0;  // whole seconds since 1970 UTC
  bool operator==(const JobRecord&) const = default;
};

// "running", "completed" or "failed".
std::string_view job_state_name(const JobState& state);

class TrainingJobStore {
 public:
  // Whole seconds since 1970 UTC; 0 before 1970.
  using Clock = std::function<std::uint64_t()>;
  TrainingJobStore();
  explicit TrainingJobStore(Clock clock) : clock_(std::move(clock)) {}

  // Records the job as running from now, replacing any record of the same id.
  void start(const std::string& job_id);
  std::optional<JobRecord> get(std::string_view job_id) const;
  // Now minus the start, never negative; 0 for an unknown id. Keeps growing after the end.
  std::uint64_t elapsed_seconds(std::string_view job_id) const;
  // Replaces the state of a recorded job and keeps its start; an unknown id is ignored.
  void update_job_status(std::string_view job_id, JobState state);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, JobRecord, Hash, std::equal_to<>> jobs_;
};

// Wall-clock seconds since 1970 UTC, fractions cut off; 0 before 1970.
std::uint64_t unix_seconds_now();

// The one job store of the process, created empty on first use.
TrainingJobStore& training_job_store();

// A JSON object text as a MAP: integers that fit signed 64 bits as INTEGER, larger ones and other
// numbers as FLOAT, arrays and objects as their compact JSON text; anything but an object (or
// text that is not JSON) gives the empty map.
CypherValue json_object_to_map(std::string_view text);

}  // namespace lumivale::ml_procedures
