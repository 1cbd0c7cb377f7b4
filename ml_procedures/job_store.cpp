#include "ml_procedures/job_store.h"

#include <chrono>
#include <limits>
#include <utility>

#include "cypher/functions/json.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string_view job_state_name(const JobState& state) {
  switch (state.index()) {
    case 0:
      return "running";
    case 1:
      return "completed";
    default:
      return "failed";
  }
}

TrainingJobStore::TrainingJobStore() : clock_(unix_seconds_now) {}

void TrainingJobStore::start(const std::string& job_id) {
  JobRecord record{JobRunning{}, clock_()};
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.insert_or_assign(job_id, std::move(record));
}

std::optional<JobRecord> TrainingJobStore::get(std::string_view job_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t TrainingJobStore::elapsed_seconds(std::string_view job_id) const {
  std::uint64_t started = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(job_id);
    if (it == jobs_.end()) return 0;
    started = it->second.started_at;
  }
  const std::uint64_t now = clock_();
  return now > started ? now - started : 0;
}

void TrainingJobStore::update_job_status(std::string_view job_id, JobState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(job_id);
  if (it != jobs_.end()) it->second.state = std::move(state);
}

TrainingJobStore& training_job_store() {
  static TrainingJobStore store;
  return store;
}

CypherValue json_object_to_map(std::string_view text) {
  using cypher::functions::JsonArray;
  using cypher::functions::JsonObject;
  using cypher::functions::JsonValue;
  CypherValue::Map out;
  cypher::functions::JsonParse parsed = cypher::functions::parse_json(text);
  if (!parsed.value) return CypherValue::map(std::move(out));
  auto* object = std::get_if<JsonObject>(&parsed.value->data);
  if (!object) return CypherValue::map(std::move(out));
  for (auto& [key, member] : *object) {
    CypherValue value;
    if (std::holds_alternative<std::monostate>(member.data)) {
      value = CypherValue::null();
    } else if (auto* b = std::get_if<bool>(&member.data)) {
      value = CypherValue::boolean(*b);
    } else if (auto* u = std::get_if<std::uint64_t>(&member.data)) {
      value = *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? CypherValue::integer(static_cast<std::int64_t>(*u))
                  : CypherValue::floating(static_cast<double>(*u));
    } else if (auto* i = std::get_if<std::int64_t>(&member.data)) {
      value = CypherValue::integer(*i);
    } else if (auto* d = std::get_if<double>(&member.data)) {
      value = CypherValue::floating(*d);
    } else if (auto* s = std::get_if<std::string>(&member.data)) {
      value = CypherValue::string(std::move(*s));
    } else {
      std::string compact;
      cypher::functions::write_json(compact, member);
      value = CypherValue::string(std::move(compact));
    }
    out.insert_or_assign(key, std::move(value));
  }
  return CypherValue::map(std::move(out));
}

}  // namespace lumivale::ml_procedures
