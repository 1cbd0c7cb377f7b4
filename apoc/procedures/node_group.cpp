// apoc.nodes.group: a summary of the graph as virtual values. Nodes that share their label set and
// the texts of chosen properties form one group, shown as one virtual node with the shared values
// and per-group aggregates; the relationships between the members of two groups, per type, become
// one virtual relationship with aggregates of their own. Nothing is written. Groups, and the
// relationship groups after them, are walked in byte order of their keys, so ids rise with the
// keys and the rows come in a fixed order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/eval/virtual_nodes.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::EdgeValue;
using cypher::NodeValue;
using cypher::property_to_value;
using cypher::unicode_lower;
using cypher::ValueKind;

namespace {

using cypher::functions::graph_functions::value_to_string;
using cypher::functions::graph_functions::values_to_strings;

constexpr char kValueSeparator = '\x1F';
constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kDenseCells = std::uint64_t{1} << 22;

using Aggregation = std::pair<std::string, std::string>;  // property, lower-cased function

// Element `index` of the aggregation list as (property, function) pairs, or the single count of
// members when that element is missing or not a map.
std::vector<Aggregation> read_group_aggregations(const CypherValue& list, std::size_t index) {
  if (list.is(ValueKind::List) && index < list.as_list().size() &&
      list.as_list()[index].is(ValueKind::Map)) {
    std::vector<Aggregation> pairs;
    for (const auto& [property, function] : list.as_list()[index].as_map()) {
      pairs.emplace_back(property, unicode_lower(value_to_string(function)));
    }
    return pairs;
  }
  return {{"*", "count"}};
}

// Integer if every value is an Integer or null (exact, "long overflow" past the range), else
// the Float rules over every number; NaN only wins when there is nothing else.
CypherValue integer_extreme(const std::vector<CypherValue>& values, bool largest) {
  std::optional<std::int64_t> best;
  for (const CypherValue& v : values) {
    if (!v.is(ValueKind::Integer)) continue;
    const std::int64_t x = v.as_int();
    if (!best || (largest ? x > *best : x < *best)) best = x;
  }
  return best ? CypherValue::integer(*best) : CypherValue::null();
}

CypherValue float_extreme(const std::vector<double>& numbers, bool largest) {
  std::optional<double> best;
  for (const double x : numbers) {
    if (std::isnan(x)) continue;
    if (!best || (largest ? x > *best : x < *best)) best = x;
  }
  if (!best) return CypherValue::floating(std::numeric_limits<double>::quiet_NaN());
  return CypherValue::floating(*best);
}

// The aggregate of one group's values of one property for a lower-cased function name; null for a
// name it does not know.
CypherValue aggregate_group_values(const std::vector<CypherValue>& values,
                                   std::string_view function) {
  if (function == "count") {
    std::int64_t n = 0;
    for (const CypherValue& v : values) n += v.is_null() ? 0 : 1;
    return CypherValue::integer(n);
  }
  if (function == "collect") {
    CypherValue::List kept;
    for (const CypherValue& v : values) {
      if (!v.is_null()) kept.push_back(v.clone());
    }
    return CypherValue::list(std::move(kept));
  }
  const bool sum = function == "sum";
  const bool min = function == "min";
  const bool max = function == "max";
  const bool avg = function == "avg";
  if (!sum && !min && !max && !avg) return CypherValue::null();
  bool integers_only = true;
  std::vector<double> numbers;
  for (const CypherValue& v : values) {
    if (v.is(ValueKind::Integer)) {
      numbers.push_back(static_cast<double>(v.as_int()));
    } else if (v.is(ValueKind::Float)) {
      numbers.push_back(v.as_float());
      integers_only = false;
    } else if (!v.is_null()) {
      integers_only = false;
    }
  }
  if (avg) {
    if (numbers.empty()) return CypherValue::null();
    double total = -0.0;
    for (const double x : numbers) total += x;
    return CypherValue::floating(total / static_cast<double>(numbers.size()));
  }
  if (integers_only) {
    // Exact: doubles would lose digits past 2^53 and saturate instead of failing.
    if (sum) {
      std::int64_t total = 0;
      for (const CypherValue& v : values) {
        if (v.is(ValueKind::Integer) && __builtin_add_overflow(total, v.as_int(), &total)) {
          throw CypherError::type("long overflow");
        }
      }
      return CypherValue::integer(total);
    }
    return integer_extreme(values, max);
  }
  if (sum) {
    double total = -0.0;
    for (const double x : numbers) total += x;
    return CypherValue::floating(total);
  }
  if (numbers.empty()) return CypherValue::null();
  return float_extreme(numbers, max);
}

struct Group {
  std::string key;
  std::vector<std::string> labels;
  std::vector<CypherValue> values;  // one per grouping property
  std::vector<std::uint64_t> members;
  std::uint32_t rank = 0;  // position in key order
};

struct RelationshipGroup {
  std::uint64_t cell;    // its place in the order of groups
  std::uint32_t source;  // group ranks
  std::uint32_t target;
  std::uint32_t type;
  std::vector<std::uint64_t> ids;  // only kept when an aggregate reads them
  std::int64_t count = 0;
};

struct LabelSet {
  core::LabelIds ids;              // as the node holds them
  std::vector<std::string> names;  // sorted
  std::string prefix;              // the names joined by ":", then "|"
};

const LabelSet& label_set_of(std::vector<LabelSet>& sets, const core::LabelIds& ids,
                             const core::Interner& interner) {
  for (const LabelSet& set : sets) {
    if (set.ids == ids) return set;
  }
  LabelSet set;
  set.ids = ids;
  for (const std::uint32_t label : ids) set.names.emplace_back(interner.name(label));
  std::sort(set.names.begin(), set.names.end());
  for (std::size_t i = 0; i < set.names.size(); ++i) {
    if (i > 0) set.prefix += ':';
    set.prefix += set.names[i];
  }
  set.prefix += '|';
  sets.push_back(std::move(set));
  return sets.back();
}

// A relationship group's cell to its index: open addressing over one flat array, as a summary of
// a large graph can hold millions of groups and a node-based map misses the cache twice a lookup.
class RelationshipIndex {
 public:
  RelationshipIndex() : slots_(1024) {}

  // The index under the key, or `fresh` stored there when the key is new (then true).
  std::pair<std::uint32_t, bool> find_or_add(std::uint64_t cell, std::uint32_t fresh) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = probe(cell);
    if (slot.index != kEmpty) return {slot.index, false};
    slot = Slot{cell, fresh};
    ++used_;
    return {fresh, true};
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint64_t cell = 0;
    std::uint32_t index = kEmpty;
  };

  Slot& probe(std::uint64_t cell) {
    const std::uint64_t h = cell * 0x9E3779B97F4A7C15ULL;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h >> 20) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.index == kEmpty || slot.cell == cell) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.index != kEmpty) probe(slot.cell) = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct Settings {
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  std::vector<Aggregation> node_aggregations;
  std::vector<Aggregation> relationship_aggregations;
  bool self_relationships = true;
  bool orphans = true;
};

bool config_flag(const CypherValue& config, const char* key, bool fallback) {
  if (!config.is(ValueKind::Map)) return fallback;
  const auto it = config.as_map().find(key);
  if (it == config.as_map().end() || !it->second.is(ValueKind::Bool)) return fallback;
  return it->second.as_bool();
}

CypherValue read_value(std::optional<core::PropertyValue> stored) {
  return stored ? property_to_value(*stored) : CypherValue::null();
}

// The aggregates of one group as properties; `read` gives a member's value of a property.
template <typename Read>
void add_aggregates(core::PropertyMap& properties, const std::vector<Aggregation>& aggregations,
                    const std::vector<std::uint64_t>& members, std::int64_t count, Read read) {
  for (const auto& [property, function] : aggregations) {
    if (property == "*") {
      properties.insert_or_assign("count_*", core::PropertyValue(count));
      continue;
    }
    std::vector<CypherValue> values;
    values.reserve(members.size());
    for (const std::uint64_t id : members) values.push_back(read(id, property));
    const CypherValue aggregate = aggregate_group_values(values, function);
    std::string key = function + "_" + property;
    if (std::optional<core::PropertyValue> stored = cypher::eval::value_to_property(aggregate)) {
      properties.insert_or_assign(std::move(key), std::move(*stored));
    }
  }
}

bool needs_members(const std::vector<Aggregation>& aggregations) {
  return std::any_of(aggregations.begin(), aggregations.end(),
                     [](const Aggregation& a) { return a.first != "*"; });
}

std::vector<std::uint64_t> node_set(const core::GraphAccess& graph,
                                    const std::vector<std::string>& labels) {
  if (std::find(labels.begin(), labels.end(), "*") != labels.end()) return graph.all_node_ids();
  std::vector<std::uint64_t> ids;
  for (const std::string& label : labels) {
    const core::IdList some = graph.nodes_with_label(label);
    ids.insert(ids.end(), some.begin(), some.end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<ProcedureRow> group_rows(const cypher::procedure::FamilyCall& call,
                                     const Settings& settings) {
  const core::GraphAccess& graph = call.graph;
  const core::Interner& interner = graph.interner();
  const std::vector<std::uint64_t> nodes = node_set(graph, settings.labels);

  // Each node's group; ids are dense enough to index a vector by them.
  const std::uint64_t id_bound = graph.next_node_id();
  std::vector<std::uint32_t> group_of(id_bound, kNoGroup);
  std::vector<Group> groups;
  std::unordered_map<std::string, std::uint32_t> by_key;
  // Graphs hold few label sets: each one's sorted names and key prefix are made once.
  std::vector<LabelSet> label_sets;
  // A name never interned is on no node.
  std::vector<std::optional<std::uint32_t>> key_ids;
  for (const std::string& property : settings.properties) {
    key_ids.push_back(interner.lookup(property));
  }
  std::vector<CypherValue> values(settings.properties.size());
  std::string key;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if ((n & 4095) == 4095) cypher::eval::check_query_limits();
    const std::uint64_t id = nodes[n];
    if (id >= id_bound) continue;
    const LabelSet* labels = nullptr;
    try {
      const core::NodeRef node = graph.get_node(id);
      labels = &label_set_of(label_sets, node->labels, interner);
    } catch (const core::GraphError&) {
      continue;
    }
    key = labels->prefix;
    for (std::size_t p = 0; p < settings.properties.size(); ++p) {
      try {
        values[p] = key_ids[p] ? read_value(graph.node_property_by_key(id, *key_ids[p]))
                               : CypherValue::null();
      } catch (const core::GraphError&) {
        values[p] = CypherValue::null();
      }
      if (p > 0) key += kValueSeparator;
      key += value_to_string(values[p]);
    }
    auto [it, fresh] = by_key.try_emplace(key, static_cast<std::uint32_t>(groups.size()));
    if (fresh) groups.push_back(Group{key, labels->names, values, {}, 0});
    groups[it->second].members.push_back(id);
    group_of[id] = it->second;
  }

  std::vector<std::uint32_t> order(groups.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return groups[a].key < groups[b].key; });
  for (std::uint32_t r = 0; r < order.size(); ++r) groups[order[r]].rank = r;

  auto node_value = [&](std::uint64_t id, const std::string& property) {
    try {
      return read_value(graph.node_property(id, property));
    } catch (const core::GraphError&) {
      return CypherValue::null();
    }
  };
  CypherValue::List group_nodes;
  group_nodes.reserve(groups.size());
  std::vector<std::uint64_t> virtual_ids(groups.size());
  for (const std::uint32_t g : order) {
    const Group& group = groups[g];
    NodeValue node;
    node.labels = group.labels;
    for (std::size_t p = 0; p < settings.properties.size(); ++p) {
      if (std::optional<core::PropertyValue> stored =
              cypher::eval::value_to_property(group.values[p])) {
        node.properties.insert_or_assign(settings.properties[p], std::move(*stored));
      }
    }
    add_aggregates(node.properties, settings.node_aggregations, group.members,
                   static_cast<std::int64_t>(group.members.size()), node_value);
    node.id = virtual_id_counter().fetch_add(1);
    virtual_ids[group.rank] = node.id;
    // The summary relationships end at these nodes; startNode and endNode find them here.
    cypher::eval::remember_virtual_node(node);
    group_nodes.push_back(CypherValue::node(std::move(node)));
  }

  // Each relationship group is one cell (source rank, target rank, type rank), numbered in that
  // order, types ranked by name: the cells' order is the groups' order. A summary with few enough
  // cells counts them in one array; a larger one finds them through a flat hash and sorts them.
  std::vector<std::string> type_names = graph.relationship_types();
  std::sort(type_names.begin(), type_names.end());
  std::vector<std::uint32_t> type_rank;
  for (std::uint32_t r = 0; r < type_names.size(); ++r) {
    const std::optional<std::uint32_t> type = interner.lookup(type_names[r]);
    if (!type) continue;
    if (*type >= type_rank.size()) type_rank.resize(*type + 1, kNoGroup);
    type_rank[*type] = r;
  }
  // From here on each node's entry holds its group's rank (every node of the set is there once).
  std::vector<std::uint32_t>& rank_of = group_of;
  for (const std::uint64_t id : nodes) {
    if (id < id_bound && group_of[id] != kNoGroup) rank_of[id] = groups[group_of[id]].rank;
  }
  const std::uint64_t group_count = groups.size();
  const std::uint64_t type_count = std::max<std::uint64_t>(type_names.size(), 1);
  const bool dense = group_count <= kDenseCells &&
                     group_count * group_count <= kDenseCells / type_count;
  const bool keep_ids = needs_members(settings.relationship_aggregations);
  std::vector<RelationshipGroup> relationship_groups;
  std::vector<std::uint32_t> dense_index;  // cell to group or count, dense summaries only
  RelationshipIndex sparse_index;
  // Without aggregates over their relationships, a dense summary's cells hold their counts.
  const bool dense_counts_only = dense && !keep_ids;
  if (dense) {
    dense_index.assign(group_count * group_count * type_count, dense_counts_only ? 0 : kNoGroup);
  }
  std::vector<core::AdjacentEdge> adjacent;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if ((n & 4095) == 4095) cypher::eval::check_query_limits();
    const std::uint64_t id = nodes[n];
    if (id >= id_bound || rank_of[id] == kNoGroup) continue;
    adjacent.clear();
    try {
      graph.append_adjacent_pairs(id, core::kOutgoing, std::nullopt, adjacent);
    } catch (const core::GraphError&) {
      continue;
    }
    const std::uint64_t source = rank_of[id];
    for (const core::AdjacentEdge& edge : adjacent) {
      const std::uint64_t end = edge.target_id;
      if (end >= id_bound || rank_of[end] == kNoGroup) continue;
      const std::uint64_t target = rank_of[end];
      if (!settings.self_relationships && source == target) continue;
      if (edge.type_id >= type_rank.size() || type_rank[edge.type_id] == kNoGroup) continue;
      const std::uint64_t cell =
          (source * group_count + target) * type_count + type_rank[edge.type_id];
      if (dense_counts_only) {
        ++dense_index[cell];
        continue;
      }
      const auto fresh = static_cast<std::uint32_t>(relationship_groups.size());
      std::uint32_t index;
      if (dense) {
        index = dense_index[cell];
        if (index == kNoGroup) index = dense_index[cell] = fresh;
      } else {
        index = sparse_index.find_or_add(cell, fresh).first;
      }
      if (index == fresh) {
        relationship_groups.push_back(RelationshipGroup{
            cell, static_cast<std::uint32_t>(source), static_cast<std::uint32_t>(target),
            edge.type_id, {}, 0});
      }
      RelationshipGroup& group = relationship_groups[index];
      ++group.count;
      if (keep_ids) group.ids.push_back(edge.edge_id);
    }
  }
  if (dense_counts_only) {
    // The cells in order are the groups in order.
    std::vector<std::uint32_t> type_by_rank;
    for (const std::string& name : type_names) {
      type_by_rank.push_back(interner.lookup(name).value_or(0));
    }
    for (std::uint64_t cell = 0; cell < dense_index.size(); ++cell) {
      if (dense_index[cell] == 0) continue;
      relationship_groups.push_back(RelationshipGroup{
          cell, static_cast<std::uint32_t>(cell / type_count / group_count),
          static_cast<std::uint32_t>(cell / type_count % group_count),
          type_by_rank[cell % type_count], {}, dense_index[cell]});
    }
  }
  if (!dense_counts_only) {
    std::sort(relationship_groups.begin(), relationship_groups.end(),
              [](const RelationshipGroup& a, const RelationshipGroup& b) { return a.cell < b.cell; });
  }

  auto edge_value = [&](std::uint64_t id, const std::string& property) {
    try {
      return read_value(graph.edge_property(id, property));
    } catch (const core::GraphError&) {
      return CypherValue::null();
    }
  };
  CypherValue::List all_relationships;
  all_relationships.reserve(relationship_groups.size());
  std::vector<std::vector<std::size_t>> outgoing(groups.size());
  for (const RelationshipGroup& group : relationship_groups) {
    EdgeValue edge;
    edge.edge_type = std::string(interner.name(group.type));
    edge.source = virtual_ids[group.source];
    edge.target = virtual_ids[group.target];
    add_aggregates(edge.properties, settings.relationship_aggregations, group.ids, group.count,
                   edge_value);
    edge.id = virtual_id_counter().fetch_add(1);
    outgoing[group.source].push_back(all_relationships.size());
    all_relationships.push_back(CypherValue::edge(std::move(edge)));
  }

  // Each row copies the two lists, so they are only built into rows that keep them.
  const bool wants_nodes = yield_slot_of(call, "nodes").has_value();
  const bool wants_relationships = yield_slot_of(call, "relationships").has_value();
  const CypherValue nodes_value = wants_nodes ? CypherValue::list(group_nodes) : CypherValue();
  const CypherValue relationships_value =
      wants_relationships ? CypherValue::list(all_relationships) : CypherValue();
  std::vector<ProcedureRow> rows;
  auto emit = [&](std::size_t rank, CypherValue relationship) {
    ProcedureRow row;
    if (wants_nodes) row.add("nodes", nodes_value);
    if (wants_relationships) row.add("relationships", relationships_value);
    row.add("node", group_nodes[rank]);
    row.add("relationship", std::move(relationship));
    rows.push_back(std::move(row));
  };
  for (std::size_t rank = 0; rank < groups.size(); ++rank) {
    if (outgoing[rank].empty()) {
      if (settings.orphans) emit(rank, CypherValue::null());
      continue;
    }
    for (const std::size_t r : outgoing[rank]) emit(rank, all_relationships[r]);
  }
  return rows;
}

std::vector<cypher::frame::Row> nodes_group(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    Settings settings;
    const CypherValue labels = eval_argument(call, 0, input);
    const CypherValue properties = eval_argument(call, 1, input);
    settings.labels = values_to_strings(&labels);
    settings.properties = values_to_strings(&properties);
    const CypherValue aggregations =
        eval_optional_argument(call, 2, input).value_or(CypherValue::null());
    const CypherValue config = eval_optional_argument(call, 3, input).value_or(CypherValue::null());
    settings.node_aggregations = read_group_aggregations(aggregations, 0);
    settings.relationship_aggregations = read_group_aggregations(aggregations, 1);
    settings.self_relationships = config_flag(config, "selfRels", true);
    settings.orphans = config_flag(config, "orphans", true);
    return group_rows(call, settings);
  });
}

}  // namespace

void install_node_group_procedure() { set_family_handler("node_group", &nodes_group); }

}  // namespace lumivale::apoc
