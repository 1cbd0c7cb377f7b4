// Background tasks of the HTTP API: a long operation asked for with `?async=true` is answered at
// once with a task id, runs on the blocking pool and records its outcome here, where clients poll
// it through GET /api/tasks/{id}. Finished tasks are forgotten an hour after they were created.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cypher/functions/json.h"
#include "server/http/tasks/async_param.h"
#include "server/http/time_stamp.h"

namespace lumivale::server::http {

enum class TaskStatus { Running, Completed, Failed };

const char* task_status_text(TaskStatus status);

struct TaskInfo {
  std::string id;
  std::string operation;
  TaskStatus status = TaskStatus::Running;
  std::optional<cypher::functions::JsonValue> result;
  std::optional<std::string> error;
  std::string created_at;
  std::optional<std::string> finished_at;
  std::chrono::steady_clock::time_point created{};
};

// The task's JSON form: createdAt, error, finishedAt, id, operation, result, status (absent
// values as null).
cypher::functions::JsonValue task_json(const TaskInfo& task);

class TaskTable {
 public:
  static constexpr std::chrono::seconds kExpiry{3600};

  // A new running task; returns its id ("tsk_" and 16 lower-case hexadecimal digits).
  std::string create(std::string_view operation);
  // Mark the task; an id no longer (or never) in the table is ignored.
  void complete(std::string_view id, cypher::functions::JsonValue result);
  void fail(std::string_view id, std::string message);
  std::optional<TaskInfo> get(std::string_view id) const;

  // Test hook: the creation instant of a task, so expiry can be shown without waiting an hour.
  void set_created_for_testing(std::string_view id, std::chrono::steady_clock::time_point at);

 private:
  // Heterogeneous look-up by string_view, without building a string per call.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void forget_finished(const TaskInfo& task);
  void finish(TaskInfo& task, TaskStatus status, std::string at);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, TaskInfo, TextHash, std::equal_to<>> tasks_;
  // The finished tasks by creation instant: expiry walks only the ones it removes.
  std::set<std::pair<std::chrono::steady_clock::time_point, std::string>> finished_;
};

}  // namespace lumivale::server::http
