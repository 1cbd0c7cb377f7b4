// The fixed catalogue of measured queries, the data-set variants, the --groups selection rule and
// the parameters of one execution.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivale::bench {

enum class ParamKind : std::uint8_t {
  RandomId,      // "id" drawn from 1..vertex count
  RandomFromTo,  // "from" and "to", distinct, each from 1..vertex count
  NextId,        // "id" from the process-wide counter
  NoParams,
};

struct QueryDef {
  std::string_view name;
  std::string_view cypher;
  std::string_view group;
  ParamKind param_kind;
};

inline constexpr std::size_t kQueryCount = 37;
extern const std::array<QueryDef, kQueryCount> QUERIES;
extern const std::array<std::string_view, 8> QUERY_GROUPS;

// The vertex count of "small", "medium" or "large"; any other text (capitals, blanks) is none.
std::optional<std::int64_t> variant_vertex_count(std::string_view variant);

// The queries of one run, in run order: everything by group for no text, "" or "all"; otherwise
// the comma-separated items, each a group or a query name, duplicates kept. Unknown items are
// reported on `warnings` and skipped.
std::vector<const QueryDef*> select_queries(const std::optional<std::string>& groups,
                                            std::ostream& warnings);

// The ordered (name, value) parameters of one execution.
using QueryParams = std::vector<std::pair<std::string, std::int64_t>>;

// One generator per caller; never shared between threads.
using BenchRng = std::mt19937_64;
// A generator seeded from the operating system's random source.
BenchRng make_rng();

// The ids that `vertex_create` gives its nodes: one counter for the whole process, so no two
// executions anywhere draw the same value.
std::int64_t next_vertex_id();

// `vertex_count` is at least 1 for RandomId and at least 2 for RandomFromTo.
QueryParams make_query_params(ParamKind kind, std::int64_t vertex_count, BenchRng& rng);

}  // namespace lumivale::bench
