// apoc.stats.degrees: per relationship type (from a filter text, directions dropped, or every
// type in use) and per direction, the distribution of the degrees of all nodes: total,
// nearest-rank percentiles, extremes and mean; computed once per call and bound to every input
// row. apoc.math.regr: a simple linear regression of one numeric property on another over the
// nodes of one label.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/path_expansion/rel_filter.h"
#include "apoc/procedures/procedures.h"
#include "cypher/eval/query_limits.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::property_to_value;
using cypher::trim_white_space;
using cypher::ValueKind;

namespace {

constexpr std::size_t kNodesPerLimitCheck = 4096;
constexpr std::array<double, 6> kPercentiles = {0.5, 0.75, 0.9, 0.95, 0.99, 0.999};
constexpr std::array<std::string_view, 6> kPercentileColumns = {"p50", "p75", "p90",
                                                                "p95", "p99", "p999"};

// One type entry: its name (none: every type) and the interned id it counts.
struct TypeEntry {
  std::optional<std::string> name;
  std::optional<std::uint32_t> type_id;
  bool unknown = false;  // a name the graph never saw: every degree is 0
};

std::vector<TypeEntry> type_entries(const core::GraphAccess& graph, const std::string& filter) {
  std::vector<TypeEntry> entries;
  const auto add = [&](std::optional<std::string> name) {
    TypeEntry entry{std::move(name), std::nullopt, false};
    if (entry.name) {
      entry.type_id = graph.interner().lookup(*entry.name);
      entry.unknown = !entry.type_id;
    }
    entries.push_back(std::move(entry));
  };
  if (trim_white_space(filter).empty()) {
    for (std::string& type : graph.relationship_types()) add(std::move(type));
  } else {
    for (paths::RelFilter& entry : paths::parse_rel_filter(filter)) add(std::move(entry.type));
  }
  return entries;
}

std::int64_t count_of(core::AdjList list, const TypeEntry& entry) {
  if (entry.unknown) return 0;
  if (!entry.type_id) return static_cast<std::int64_t>(list.size());
  std::int64_t n = 0;
  for (const core::AdjEntry& e : list) n += e.type_id == *entry.type_id ? 1 : 0;
  return n;
}

// degrees[entry][i]: the degree of the i-th node under the entry, in one walk per direction.
std::vector<std::vector<std::int64_t>> degrees_of(const core::GraphAccess& graph,
                                                  const std::vector<std::uint64_t>& nodes,
                                                  const std::vector<TypeEntry>& entries,
                                                  core::Direction direction) {
  std::vector<std::vector<std::int64_t>> degrees(entries.size(),
                                                 std::vector<std::int64_t>(nodes.size(), 0));
  for (std::size_t from = 0; from < nodes.size(); from += kNodesPerLimitCheck) {
    const std::size_t count = std::min(kNodesPerLimitCheck, nodes.size() - from);
    const std::span<const std::uint64_t> chunk(nodes.data() + from, count);
    try {
      graph.visit_adjacent(chunk, direction,
                           [&](std::size_t at, core::AdjList out,
                               core::AdjList in) {
                             const auto list = direction == core::kOutgoing ? out : in;
                             for (std::size_t e = 0; e < entries.size(); ++e) {
                               degrees[e][from + at] = count_of(list, entries[e]);
                             }
                           });
    } catch (const core::GraphError&) {
      // A node gone from the view: ask each node of the chunk alone, a failure counting 0.
      for (std::size_t at = 0; at < count; ++at) {
        for (std::size_t e = 0; e < entries.size(); ++e) {
          std::int64_t degree = 0;
          if (!entries[e].unknown) {
            try {
              degree = static_cast<std::int64_t>(
                  graph.incident_edge_ids(chunk[at], direction, entries[e].name).size());
            } catch (const core::GraphError&) {
            }
          }
          degrees[e][from + at] = degree;
        }
      }
    }
    cypher::eval::check_query_limits();
  }
  return degrees;
}

ProcedureRow degree_row(const TypeEntry& entry, std::string_view direction,
                        std::vector<std::int64_t>& degrees) {
  std::sort(degrees.begin(), degrees.end());
  const std::size_t n = degrees.size();
  std::int64_t total = 0;
  for (const std::int64_t d : degrees) total += d;
  ProcedureRow row;
  row.add("type", CypherValue::string(entry.name.value_or("")))
      .add("direction", CypherValue::string(std::string(direction)))
      .add("total", CypherValue::integer(total));
  for (std::size_t p = 0; p < kPercentiles.size(); ++p) {
    std::int64_t value = 0;
    if (n > 0) {
      const double rank = std::ceil(static_cast<double>(n) * kPercentiles[p]);
      const std::size_t c = rank < 1.0 ? 1 : static_cast<std::size_t>(rank);
      value = degrees[std::min(n - 1, c - 1)];
    }
    row.add(kPercentileColumns[p], CypherValue::integer(value));
  }
  row.add("max", CypherValue::integer(n > 0 ? degrees.back() : 0))
      .add("min", CypherValue::integer(n > 0 ? degrees.front() : 0))
      .add("mean", CypherValue::floating(n > 0 ? static_cast<double>(total) /
                                                     static_cast<double>(n)
                                               : 0.0));
  return row;
}

std::vector<ProcedureRow> degree_statistics_rows(const core::GraphAccess& graph,
                                                 const std::vector<TypeEntry>& entries) {
  const std::vector<std::uint64_t> nodes = graph.all_node_ids();
  std::vector<std::vector<std::int64_t>> out = degrees_of(graph, nodes, entries, core::kOutgoing);
  std::vector<std::vector<std::int64_t>> in = degrees_of(graph, nodes, entries, core::kIncoming);
  std::vector<ProcedureRow> rows;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    rows.push_back(degree_row(entries[e], "OUTGOING", out[e]));
    rows.push_back(degree_row(entries[e], "INCOMING", in[e]));
  }
  return rows;
}

std::vector<cypher::frame::Row> stats_degrees(const cypher::procedure::FamilyCall& call) {
  if (call.rows.empty()) return {};
  std::string filter;
  if (const std::optional<CypherValue> value = eval_optional_argument(call, 0, call.rows.front());
      value && value->is(ValueKind::String)) {
    filter = value->as_string();
  }
  const std::vector<ProcedureRow> rows =
      degree_statistics_rows(call.graph, type_entries(call.graph, filter));
  return run_per_row(call, [&](const cypher::frame::Row&) { return rows; });
}

std::optional<double> numeric_property(const core::GraphAccess& graph, std::uint64_t node,
                                       const std::string& key) {
  try {
    const std::optional<core::PropertyValue> stored = graph.node_property(node, key);
    if (!stored) return std::nullopt;
    const CypherValue value = property_to_value(*stored);
    if (value.is(ValueKind::Integer)) return static_cast<double>(value.as_int());
    if (value.is(ValueKind::Float)) return value.as_float();
  } catch (const core::GraphError&) {
  }
  return std::nullopt;
}

std::vector<cypher::frame::Row> math_regr(const cypher::procedure::FamilyCall& call) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    std::array<std::string, 3> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const CypherValue value = eval_argument(call, i, input);
      if (!value.is(ValueKind::String)) return rows;
      texts[i] = value.as_string();
    }
    const auto& [label, y_key, x_key] = texts;
    std::vector<double> xs;
    std::vector<double> ys;
    for (const std::uint64_t node : call.graph.nodes_with_label(label)) {
      const std::optional<double> x = numeric_property(call.graph, node, x_key);
      const std::optional<double> y = numeric_property(call.graph, node, y_key);
      if (!x || !y) continue;
      xs.push_back(*x);
      ys.push_back(*y);
    }
    double r2 = 0.0;
    double avg_x = 0.0;
    double avg_y = 0.0;
    double slope = 0.0;
    const std::size_t n = xs.size();
    if (n > 1) {
      double sum_x = 0.0;
      double sum_y = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        sum_x += xs[i];
        sum_y += ys[i];
      }
      avg_x = sum_x / static_cast<double>(n);
      avg_y = sum_y / static_cast<double>(n);
      double sxy = 0.0;
      double sxx = 0.0;
      double syy = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        sxy += (ys[i] - avg_y) * (xs[i] - avg_x);
        sxx += (xs[i] - avg_x) * (xs[i] - avg_x);
        syy += (ys[i] - avg_y) * (ys[i] - avg_y);
      }
      if (sxx != 0.0) {
        slope = sxy / sxx;
        if (syy != 0.0) r2 = sxy * sxy / (sxx * syy);
      }
    }
    rows.push_back(ProcedureRow{}
                       .add("r2", CypherValue::floating(r2))
                       .add("avgX", CypherValue::floating(avg_x))
                       .add("avgY", CypherValue::floating(avg_y))
                       .add("slope", CypherValue::floating(slope)));
    return rows;
  });
}

std::vector<cypher::frame::Row> degree_regression(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.stats.degrees") return stats_degrees(apoc.call);
  return math_regr(apoc.call);
}

}  // namespace

void install_statistics_procedures() {
  set_family_handler("degree_regression", &degree_regression);
}

}  // namespace lumivale::apoc
