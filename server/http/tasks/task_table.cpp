#include "server/http/tasks/task_table.h"

#include <cstdint>

#include "platform/random.h"
#include "server/http/time_stamp.h"

namespace lumivale::server::http {

using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

const char* task_status_text(TaskStatus status) {
  switch (status) {
    case TaskStatus::Running:
      return "running";
    case TaskStatus::Completed:
      return "completed";
    case TaskStatus::Failed:
      break;
  }
  return "failed";
}

JsonValue task_json(const TaskInfo& task) {
  JsonObject o;
  o["createdAt"] = JsonValue{task.created_at};
  o["error"] = task.error ? JsonValue{*task.error} : JsonValue{};
  o["finishedAt"] = task.finished_at ? JsonValue{*task.finished_at} : JsonValue{};
  o["id"] = JsonValue{task.id};
  o["operation"] = JsonValue{task.operation};
  o["result"] = task.result ? *task.result : JsonValue{};
  o["status"] = JsonValue{std::string(task_status_text(task.status))};
  return JsonValue{std::move(o)};
}

std::string TaskTable::create(std::string_view operation) {
  std::uint64_t bits = 0;
  try {
    bits = platform::os_random_u64();
  } catch (const std::exception&) {
    throw std::runtime_error("getrandom failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "tsk_";
  for (int shift = 60; shift >= 0; shift -= 4) id.push_back(kHex[(bits >> shift) & 0xF]);
  TaskInfo info;
  info.id = id;
  info.operation = std::string(operation);
  info.created_at = rfc3339_utc(std::chrono::system_clock::now());
  info.created = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Expiry: the finished tasks created at least an hour before now, oldest first. Running tasks
  // are not in the index, so they stay however old; a creation instant after now is age zero.
  const auto cutoff = std::chrono::steady_clock::now() - kExpiry;
  while (!finished_.empty() && finished_.begin()->first <= cutoff) {
    tasks_.erase(finished_.begin()->second);
    finished_.erase(finished_.begin());
  }
  auto [it, fresh] = tasks_.try_emplace(id);
  if (!fresh) forget_finished(it->second);
  it->second = std::move(info);
  return id;
}

void TaskTable::forget_finished(const TaskInfo& task) {
  if (task.status != TaskStatus::Running) finished_.erase({task.created, task.id});
}

void TaskTable::finish(TaskInfo& task, TaskStatus status, std::string at) {
  if (task.status == TaskStatus::Running) finished_.emplace(task.created, task.id);
  task.status = status;
  task.finished_at = std::move(at);
}

void TaskTable::complete(std::string_view id, JsonValue result) {
  std::string at = rfc3339_utc(std::chrono::system_clock::now());
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  it->second.result = std::move(result);
  finish(it->second, TaskStatus::Completed, std::move(at));
}

void TaskTable::fail(std::string_view id, std::string message) {
  std::string at = rfc3339_utc(std::chrono::system_clock::now());
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  it->second.error = std::move(message);
  finish(it->second, TaskStatus::Failed, std::move(at));
}

std::optional<TaskInfo> TaskTable::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return std::nullopt;
  return it->second;
}

void TaskTable::set_created_for_testing(std::string_view id,
                                        std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  const bool finished = it->second.status != TaskStatus::Running;
  forget_finished(it->second);
  it->second.created = at;
  if (finished) finished_.emplace(at, it->second.id);
}

}  // namespace lumivale::server::http
