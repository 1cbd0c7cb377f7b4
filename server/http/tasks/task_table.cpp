#include "server/http/tasks/task_table.h"

#include <cstdint>

#include "platform/random.h"
#include "server/http/extract.h"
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
  const auto now = std::chrono::steady_clock::now();
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    const auto age = now - it->second.created;
    if (it->second.status != TaskStatus::Running && age >= kExpiry) {
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  tasks_.insert_or_assign(id, std::move(info));
  return id;
}

void TaskTable::complete(std::string_view id, JsonValue result) {
  std::string at = rfc3339_utc(std::chrono::system_clock::now());
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end()) return;
  it->second.status = TaskStatus::Completed;
  it->second.result = std::move(result);
  it->second.finished_at = std::move(at);
}

void TaskTable::fail(std::string_view id, std::string message) {
  std::string at = rfc3339_utc(std::chrono::system_clock::now());
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end()) return;
  it->second.status = TaskStatus::Failed;
  it->second.error = std::move(message);
  it->second.finished_at = std::move(at);
}

std::optional<TaskInfo> TaskTable::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end()) return std::nullopt;
  return it->second;
}

void TaskTable::set_created_for_testing(std::string_view id,
                                        std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it != tasks_.end()) it->second.created = at;
}

bool parse_async_param(std::string_view query) {
  constexpr std::string_view kPrefix = "Failed to deserialize query string: ";
  std::optional<bool> value;
  for_each_query_pair(query, [&](const std::string& name, const std::string& text) {
    if (name != "async") return;
    if (value) throw HttpRejection(400, std::string(kPrefix) + "duplicate field `async`");
    if (text == "true") {
      value = true;
    } else if (text == "false") {
      value = false;
    } else {
      throw HttpRejection(400,
                          std::string(kPrefix) + "provided string was not `true` or `false`");
    }
  });
  return value.value_or(false);
}

}  // namespace lumivale::server::http
