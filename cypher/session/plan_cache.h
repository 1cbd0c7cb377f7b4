// PlanCache: compiled plans keyed by statement text (front ends pass the literal-normalised text)
// and stamped with the schema they were compiled under, so a plan never outlives an index or
// constraint change. Bounded to kPlanCacheCapacity entries, least recently used out first.
//
// One cache serves the whole process: the session API and the server both go through
// prepare_shared (session.h). Schema generations are unique across every graph of the process, so
// two databases never share a stamp unless they share their schema.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cypher/session/text_hash.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::session {

struct PreparedQuery;

inline constexpr std::size_t kPlanCacheCapacity = 1024;

class PlanCache {
 public:
  using Plan = std::shared_ptr<const PreparedQuery>;

  PlanCache() = default;
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;

  // The plan cached for exactly `text`, when it was stored under `stamp`; marks it used. An entry
  // of another stamp stays (the next insert of its text replaces it). Runs under the read lock:
  // hits of many threads proceed together.
  Plan get(std::string_view text, std::uint64_t stamp) const;

  // Stores text -> plan, replacing an entry of the same text. When the cache is full and the
  // text is new, first removes the least recently used entry.
  void insert(std::string_view text, Plan plan, std::uint64_t stamp);

  std::size_t size() const;
  void clear();

 private:
  struct Entry {
    Plan plan;
    std::uint64_t stamp = 0;
    // Written by hits under the read lock.
    mutable std::atomic<std::uint64_t> last_used{0};
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry, TextHash, TextEqual> entries_;
  // Source of use ticks for hits and inserts; hits take it under the read lock.
  mutable std::atomic<std::uint64_t> tick_{0};
};

// The process's plan cache.
PlanCache& process_plan_cache();

// What a plan compiled on `graph` by this thread now depends on besides its text: the schema
// generation, and whether the thread's statements are optimised. None when the graph has no
// schema to stamp (such plans are not cached).
std::optional<std::uint64_t> plan_stamp(const core::GraphAccess& graph);

// True when the statement's plan must neither come from nor go into the plan cache: procedure
// calls (but the vector index query), whose signatures may change under a plan, and index or
// constraint commands. Answered from the raw text; ASCII letters compare without regard to case.
bool should_bypass_plan_cache(std::string_view text);

}  // namespace lumivale::cypher::session
