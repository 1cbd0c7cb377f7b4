#include "ml_procedures/target_candidates.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;

namespace {

struct Candidate {
  std::uint64_t labelled = 0;
  std::set<std::string, std::less<>> labels;
  std::set<std::int64_t> values;
};

std::optional<core::NodeRef> read_node(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    return graph.get_node(id);
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

}  // namespace

MlProcedureOutput target_candidate_stats(const core::GraphAccess& graph) {
  const core::IdList ids = graph.all_node_ids();
  const core::Interner& interner = graph.interner();

  // Label names first, so the second pass reads each name once per label, not per node.
  std::unordered_map<std::uint32_t, std::string> label_names;
  for (const std::uint64_t id : ids) {
    const std::optional<core::NodeRef> node = read_node(graph, id);
    if (!node) continue;
    for (const std::uint32_t label : (*node)->labels) {
      if (label_names.contains(label)) continue;
      if (const auto name = interner.try_name(label)) label_names.emplace(label, std::string(*name));
    }
  }

  // By key id while walking, by name at the end (distinct ids never share a name).
  std::unordered_map<std::uint32_t, Candidate> by_key;
  std::vector<const std::string*> names;
  for (const std::uint64_t id : ids) {
    const std::optional<core::NodeRef> node = read_node(graph, id);
    if (!node) continue;
    names.clear();
    for (const std::uint32_t label : (*node)->labels) {
      const auto it = label_names.find(label);
      if (it != label_names.end()) names.push_back(&it->second);
    }
    core::CompactPropsIter entries = (*node)->properties.iter();
    while (const auto entry = entries.next()) {
      if (entry->second.kind() != core::PropertyKind::Int) continue;
      Candidate& candidate = by_key[entry->first];
      ++candidate.labelled;
      for (const std::string* name : names) candidate.labels.insert(*name);
      candidate.values.insert(entry->second.as_int());
    }
  }

  std::map<std::string, Candidate*> ordered;
  for (auto& [key, candidate] : by_key) {
    const auto name = interner.try_name(key);
    if (!name) continue;
    ordered.emplace(std::string(*name), &candidate);
  }

  MlProcedureOutput out;
  out.columns.assign(kTargetCandidateColumns.begin(), kTargetCandidateColumns.end());
  out.rows.reserve(ordered.size());
  const auto total = static_cast<std::int64_t>(ids.size());
  for (auto& [name, candidate] : ordered) {
    CypherValue::List labels;
    labels.reserve(candidate->labels.size());
    for (const std::string& label : candidate->labels) labels.push_back(CypherValue::string(label));
    cypher::operators::ProcedureRow row;
    row.add("propertyName", CypherValue::string(name))
        .add("totalNodes", CypherValue::integer(total))
        .add("labelledNodes", CypherValue::integer(static_cast<std::int64_t>(candidate->labelled)))
        .add("labelsWithProperty", CypherValue::list(std::move(labels)))
        .add("distinctValues",
             CypherValue::integer(static_cast<std::int64_t>(candidate->values.size())));
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::ml_procedures
