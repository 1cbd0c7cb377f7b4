// PlanCache: one database's prepared plans, keyed by the literal-normalised statement text and
// stamped with the schema generation they were prepared under, so a plan never outlives an index
// or constraint change. Bounded to kPlanCacheCapacity entries, least recently used out first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/registry/text_hash.h"

namespace lumivale::cypher::session {
struct PreparedQuery;
}

namespace lumivale::server::registry {

inline constexpr std::size_t kPlanCacheCapacity = 1024;

class PlanCache {
 public:
  using Plan = std::shared_ptr<const cypher::session::PreparedQuery>;

  PlanCache() = default;
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;

  // The plan cached for exactly `text`, when it was prepared under `schema_generation`; marks it
  // used. An entry of another generation stays (the next insert of its text replaces it). Runs
  // under the read lock: hits of many threads proceed together.
  Plan get(std::string_view text, std::uint64_t schema_generation) const;

  // Stores text -> plan, replacing an entry of the same text. When the cache is full and the
  // text is new, first removes the least recently used entry.
  void insert(std::string_view text, Plan plan, std::uint64_t schema_generation);

  std::size_t size() const;

 private:
  struct Entry {
    Plan plan;
    std::uint64_t schema_generation = 0;
    // Written by hits under the read lock.
    mutable std::atomic<std::uint64_t> last_used{0};
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry, TextHash, TextEqual> entries_;
  // Source of use ticks for hits and inserts; hits take it under the read lock.
  mutable std::atomic<std::uint64_t> tick_{0};
};

}  // namespace lumivale::server::registry
