#include "cypher/session/plan_cache.h"

#include <limits>
#include <mutex>

#include "core/graph/graph_access.h"
#include "core/graph/node_index_registry.h"
#include "cypher/eval/query_context.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::session {
namespace {

using namespace std::string_view_literals;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `word` is lower case.
bool starts_with_ci(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

PlanCache::Plan PlanCache::get(std::string_view text, std::uint64_t stamp) const {
  std::shared_lock lock(mutex_);
  if (entries_.empty()) return nullptr;
  auto it = entries_.find(text);
  if (it == entries_.end() || it->second.stamp != stamp) return nullptr;
  it->second.last_used.store(tick_.fetch_add(1, std::memory_order_relaxed),
                             std::memory_order_relaxed);
  return it->second.plan;
}

void PlanCache::insert(std::string_view text, Plan plan, std::uint64_t stamp) {
  std::unique_lock lock(mutex_);
  const std::uint64_t tick = tick_.fetch_add(1, std::memory_order_relaxed);
  auto it = entries_.find(text);
  if (it == entries_.end()) {
    if (entries_.size() >= kPlanCacheCapacity) {
      auto oldest = entries_.begin();
      std::uint64_t oldest_tick = std::numeric_limits<std::uint64_t>::max();
      for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        const std::uint64_t used = e->second.last_used.load(std::memory_order_relaxed);
        if (used < oldest_tick) {
          oldest_tick = used;
          oldest = e;
        }
      }
      entries_.erase(oldest);
    }
    it = entries_.try_emplace(std::string(text)).first;
  }
  it->second.plan = std::move(plan);
  it->second.stamp = stamp;
  it->second.last_used.store(tick, std::memory_order_relaxed);
}

std::size_t PlanCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

void PlanCache::clear() {
  std::unique_lock lock(mutex_);
  entries_.clear();
}

PlanCache& process_plan_cache() {
  static PlanCache* cache = new PlanCache();  // never destroyed: threads may prepare during exit
  return *cache;
}

std::optional<std::uint64_t> plan_stamp(const core::GraphAccess& graph) {
  const auto registry = graph.indexes();
  if (!registry) return std::nullopt;
  const eval::QueryContext* context = eval::current_query_context();
  const bool optimize = context == nullptr || context->optimize;
  return registry->generation() * 2 + (optimize ? 0 : 1);
}

bool should_bypass_plan_cache(std::string_view text) {
  // Only prefixes are tested below, so trimming the end as well changes no answer.
  const std::string_view trimmed = trim_white_space(text);
  if (starts_with_ci(trimmed, "call")) {
    const std::string_view after = trim_white_space(trimmed.substr(4));
    std::size_t n = 0;
    while (n < after.size() && (is_ascii_alnum(after[n]) || after[n] == '.' || after[n] == '_')) {
      ++n;
    }
    const std::string_view name = after.substr(0, n);
    return !equals_ascii_ci(name, "db.index.vector.queryNodes");
  }
  for (std::string_view keyword : {"create"sv, "drop"sv}) {
    if (trimmed.size() <= keyword.size() || !starts_with_ci(trimmed, keyword)) continue;
    std::string_view rest = trim_white_space(trimmed.substr(keyword.size()));
    if (rest.size() < 3) continue;
    if (starts_with_ci(rest, "or")) {
      const std::string_view after_or = trim_white_space(rest.substr(2));
      if (after_or.starts_with("REPLACE") || after_or.starts_with("replace")) {
        rest = trim_white_space(after_or.substr(7));
      }
    }
    for (std::string_view kind :
         {"index"sv, "vector"sv, "fulltext"sv, "text"sv, "point"sv, "lookup"sv, "constraint"sv}) {
      if (starts_with_ci(rest, kind)) return true;
    }
  }
  return false;
}

}  // namespace lumivale::cypher::session
