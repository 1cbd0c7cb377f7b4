#include "algorithms/materialized/materialized_graph.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/executor/nested_query.h"

namespace lumivale::algorithms {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::property_to_value;
using cypher::ValueKind;

namespace {

std::atomic<std::uint64_t> g_count_limit{std::numeric_limits<std::uint32_t>::max()};

void check_count(std::uint64_t count, const char* what) {
  const std::uint64_t limit = g_count_limit.load(std::memory_order_relaxed);
  if (count > limit) {
    throw CypherError::runtime("graph projection too large: more than " + std::to_string(limit) +
                               " " + what);
  }
}

// The bytes a build of n nodes and m relationships allocates: the id list and index, both
// directions' arrays, the edge list it sorts from.
std::uint64_t build_bytes(std::uint64_t n, std::uint64_t m, bool weighted) {
  const std::uint64_t per_direction = 8 * (n + 1) + 4 * m + 8 * m + (weighted ? 8 * m : 0);
  return 8 * n + 16 * n + 2 * per_direction + sizeof(CsrEdge) * m;
}

void sort_unique(std::vector<std::uint64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

std::optional<double> number_of(const std::optional<core::PropertyValue>& value) {
  if (!value) return std::nullopt;
  if (value->kind() == core::PropertyKind::Int) return static_cast<double>(value->as_int());
  if (value->kind() == core::PropertyKind::Float) return value->as_float();
  return std::nullopt;
}

// A node id a Cypher projection accepts: a node (reference or value) or an Integer >= 0.
std::optional<std::uint64_t> id_of(const CypherValue& value) {
  if (value.is(ValueKind::NodeRef)) return value.as_node_ref().id;
  if (value.is(ValueKind::Node)) return value.as_node().id;
  if (value.is(ValueKind::Integer) && value.as_int() >= 0)
    return static_cast<std::uint64_t>(value.as_int());
  return std::nullopt;
}

std::optional<std::size_t> column_of(const std::vector<std::string>& columns,
                                     std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

}  // namespace

void MaterializedGraph::set_count_limit_for_testing(std::uint64_t limit) {
  g_count_limit.store(limit, std::memory_order_relaxed);
}

CsrAdjacency CsrAdjacency::build(std::span<const CsrEdge> edges, std::uint32_t n, bool weighted,
                                 bool by_target) {
  CsrAdjacency csr;
  const std::size_t m = edges.size();
  csr.offsets.assign(static_cast<std::size_t>(n) + 1, 0);
  for (const CsrEdge& e : edges) ++csr.offsets[(by_target ? e.target : e.source) + 1];
  for (std::size_t i = 1; i < csr.offsets.size(); ++i) csr.offsets[i] += csr.offsets[i - 1];
  csr.neighbours.resize(m);
  csr.edge_ids.resize(m);
  if (weighted) csr.weights.emplace(m, 1.0);
  std::vector<std::uint64_t> cursor(csr.offsets.begin(), csr.offsets.end() - 1);
  for (const CsrEdge& e : edges) {
    const std::uint32_t owner = by_target ? e.target : e.source;
    const std::uint64_t at = cursor[owner]++;
    csr.neighbours[at] = by_target ? e.source : e.target;
    csr.edge_ids[at] = e.relationship;
    if (weighted) (*csr.weights)[at] = e.weight;
  }
  return csr;
}

std::shared_ptr<MaterializedGraph> MaterializedGraph::assemble(std::vector<std::uint64_t> node_ids,
                                                               std::vector<CsrEdge> edges,
                                                               bool weighted) {
  std::shared_ptr<MaterializedGraph> graph(new MaterializedGraph());
  const auto n = static_cast<std::uint32_t>(node_ids.size());
  graph->outgoing_ = CsrAdjacency::build(edges, n, weighted, false);
  graph->incoming_ = CsrAdjacency::build(edges, n, weighted, true);
  graph->edge_count_ = edges.size();
  graph->node_index_.reserve(node_ids.size());
  for (std::uint32_t i = 0; i < n; ++i) graph->node_index_.insert_or_assign(node_ids[i], i);
  graph->node_ids_ = std::move(node_ids);
  return graph;
}

std::shared_ptr<MaterializedGraph> MaterializedGraph::from_graph(
    const core::GraphAccess& graph, const std::vector<std::string>& labels,
    const std::vector<std::string>& types, const std::optional<std::string>& weight_property) {
  std::vector<std::uint64_t> nodes;
  if (labels.empty()) {
    nodes = graph.all_node_ids();
  } else {
    for (const std::string& label : labels) {
      const core::IdList ids = graph.nodes_with_label(label);
      nodes.insert(nodes.end(), ids.begin(), ids.end());
    }
  }
  sort_unique(nodes);
  check_count(nodes.size(), "nodes");

  // Held while the copy is built; the finished graph belongs to the catalog, not the statement.
  cypher::eval::MemoryCharge charge;
  charge.add(24 * nodes.size());
  core::IdMap<std::uint32_t> index;
  index.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    index.insert_or_assign(nodes[i], static_cast<std::uint32_t>(i));

  const std::vector<std::string> walked = types.empty() ? graph.relationship_types() : types;
  std::vector<CsrEdge> edges;
  std::vector<std::uint64_t> kept;  // the relationship ids of `edges` awaiting their weights
  if (!nodes.empty()) {
    for (const std::string& type : walked) {
      const core::IdList ids = graph.edges_with_type(type);
      charge.add(2 * sizeof(CsrEdge) * ids.size());
      edges.reserve(edges.size() + ids.size());
      // Resolved in pieces on the pool, each piece into its own places, then appended in the
      // order the type listed them.
      std::vector<CsrEdge> part(ids.size());
      std::vector<std::uint8_t> keep(ids.size(), 0);
      core::parallel_loop(tbb::blocked_range<std::size_t>(0, ids.size(), 4096), [&](const auto& r) {
        // The ends of the whole piece in one entry into the graph, then looked up here.
        std::vector<std::optional<core::EdgeEnds>> ends(r.size());
        graph.edge_ends_batch(std::span(ids).subspan(r.begin(), r.size()), ends);
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const std::optional<core::EdgeEnds>& e = ends[i - r.begin()];
          if (!e) continue;
          const std::uint32_t* s = index.find(e->source);
          if (s == nullptr) continue;
          const std::uint32_t* t = index.find(e->target);
          if (t == nullptr) continue;
          part[i] = {ids[i], *s, *t, 1.0};
          keep[i] = 1;
        }
      });
      for (std::size_t i = 0; i < part.size(); ++i)
        if (keep[i] != 0) edges.push_back(part[i]);
      check_count(edges.size(), "relationships");
    }
  }
  const bool weighted = weight_property.has_value();
  if (weighted && !edges.empty()) {
    kept.reserve(edges.size());
    for (const CsrEdge& e : edges) kept.push_back(e.relationship);
    std::vector<std::optional<core::PropertyValue>> values(kept.size());
    std::vector<std::uint8_t> found(kept.size(), 0);
    try {
      graph.edge_property_batch(kept, *weight_property, values, found);
    } catch (const core::GraphError&) {
      // One unreadable relationship spoils the batch: read them one by one instead.
      for (std::size_t i = 0; i < kept.size(); ++i) {
        try {
          values[i] = graph.edge_property(kept[i], *weight_property);
        } catch (const core::GraphError&) {
          values[i].reset();
        }
      }
    }
    for (std::size_t i = 0; i < edges.size(); ++i) edges[i].weight = number_of(values[i]).value_or(1.0);
  }
  charge.add(build_bytes(nodes.size(), edges.size(), weighted));
  std::shared_ptr<MaterializedGraph> out = assemble(std::move(nodes), std::move(edges), weighted);
  return out;
}

MaterializedGraph::ListsResult MaterializedGraph::from_lists(
    std::vector<std::uint64_t> node_ids, const std::vector<ProjectedRelationship>& relationships) {
  sort_unique(node_ids);
  check_count(node_ids.size(), "nodes");
  check_count(relationships.size(), "relationships");
  const bool weighted = std::any_of(relationships.begin(), relationships.end(),
                                    [](const ProjectedRelationship& r) { return r.weight.has_value(); });
  cypher::eval::MemoryCharge charge;
  charge.add(build_bytes(node_ids.size(), relationships.size(), weighted));
  core::IdMap<std::uint32_t> index;
  index.reserve(node_ids.size());
  for (std::size_t i = 0; i < node_ids.size(); ++i)
    index.insert_or_assign(node_ids[i], static_cast<std::uint32_t>(i));
  std::vector<CsrEdge> edges;
  edges.reserve(relationships.size());
  for (std::size_t g = 0; g < relationships.size(); ++g) {
    const ProjectedRelationship& r = relationships[g];
    const std::uint32_t* s = index.find(r.source);
    const std::uint32_t* t = s == nullptr ? nullptr : index.find(r.target);
    if (s == nullptr || t == nullptr) {
      return {nullptr, "relationship (" + std::to_string(r.source) + ")->(" +
                           std::to_string(r.target) + ") references a node outside the node query"};
    }
    edges.push_back({g, *s, *t, r.weight.value_or(1.0)});
  }
  return {assemble(std::move(node_ids), std::move(edges), weighted), {}};
}

std::shared_ptr<MaterializedGraph> MaterializedGraph::from_cypher(
    const core::GraphAccess& graph, std::string_view node_query,
    std::string_view relationship_query) {
  constexpr std::string_view kProcedure = "gds.graph.project.cypher";
  const cypher::executor::QueryResult nodes_result = cypher::executor::run_nested_query(
      graph, node_query, {}, cypher::procedure::ProcedureEffect::Read, kProcedure);
  const std::optional<std::size_t> id_column = column_of(nodes_result.columns, "id");
  if (!id_column) throw CypherError::semantic("nodeQuery must return an `id` column");
  std::vector<std::uint64_t> node_ids;
  node_ids.reserve(nodes_result.records.size());
  for (const auto& record : nodes_result.records) {
    if (*id_column >= record.size()) continue;
    if (const auto id = id_of(record[*id_column])) node_ids.push_back(*id);
  }

  const cypher::executor::QueryResult rels_result = cypher::executor::run_nested_query(
      graph, relationship_query, {}, cypher::procedure::ProcedureEffect::Read, kProcedure);
  const std::optional<std::size_t> source = column_of(rels_result.columns, "source");
  const std::optional<std::size_t> target = column_of(rels_result.columns, "target");
  if (!source || !target) {
    throw CypherError::semantic("relationshipQuery must return `source` and `target` columns");
  }
  const std::optional<std::size_t> weight = column_of(rels_result.columns, "weight");
  std::vector<ProjectedRelationship> relationships;
  relationships.reserve(rels_result.records.size());
  for (const auto& record : rels_result.records) {
    if (*source >= record.size() || *target >= record.size()) continue;
    const auto s = id_of(record[*source]);
    const auto t = id_of(record[*target]);
    if (!s || !t) continue;
    ProjectedRelationship r{*s, *t, std::nullopt};
    if (weight && *weight < record.size()) {
      const CypherValue& w = record[*weight];
      if (w.is(ValueKind::Float)) r.weight = w.as_float();
      if (w.is(ValueKind::Integer)) r.weight = static_cast<double>(w.as_int());
    }
    relationships.push_back(r);
  }
  ListsResult built = from_lists(std::move(node_ids), relationships);
  if (!built.graph) throw CypherError::semantic(std::move(built.error));
  return std::move(built.graph);
}

std::uint64_t MaterializedGraph::size_in_bytes() const {
  const std::uint64_t n = node_ids_.size();
  std::uint64_t bytes = 8 * n;
  bytes += 4 * (outgoing_.offsets.size() + incoming_.offsets.size() +
                outgoing_.neighbours.size() + incoming_.neighbours.size());
  bytes += 8 * (outgoing_.edge_ids.size() + incoming_.edge_ids.size());
  bytes += 16 * node_index_.size();
  if (outgoing_.weights) bytes += 8 * outgoing_.weights->size();
  if (incoming_.weights) bytes += 8 * incoming_.weights->size();
  return bytes;
}

void MaterializedGraph::set_property_column(std::string name, PropertyColumn column) {
  std::unique_lock lock(columns_mutex_);
  columns_.insert_or_assign(std::move(name), std::move(column));
}

void MaterializedGraph::copy_node_properties(const core::GraphAccess& graph,
                                             const std::vector<std::string>& names) {
  constexpr std::size_t kBatch = 1024;
  const std::size_t n = node_ids_.size();
  cypher::eval::MemoryCharge charge;
  charge.add(sizeof(CypherValue) * n * names.size());
  for (const std::string& name : names) {
    PropertyColumn column(n);
    // A name the graph never interned is held by no node.
    if (const std::optional<std::uint32_t> key = graph.interner().lookup(name)) {
      const std::uint32_t keys[] = {*key};
      std::vector<std::optional<core::PropertyValue>> cells;
      for (std::size_t start = 0; start < n; start += kBatch) {
        const std::size_t count = std::min(kBatch, n - start);
        cells.assign(count, std::nullopt);
        graph.node_properties_batch(std::span<const std::uint64_t>(node_ids_.data() + start, count),
                                    keys, cells);
        for (std::size_t i = 0; i < count; ++i)
          if (cells[i]) column[start + i] = property_to_value(*cells[i]);
      }
    }
    set_property_column(name, std::move(column));
  }
}

bool MaterializedGraph::remove_property_column(std::string_view name) {
  std::unique_lock lock(columns_mutex_);
  const auto it = columns_.find(name);
  if (it == columns_.end()) return false;
  columns_.erase(it);
  return true;
}

std::optional<PropertyColumn> MaterializedGraph::property_column(std::string_view name) const {
  std::shared_lock lock(columns_mutex_);
  const auto it = columns_.find(name);
  if (it == columns_.end()) return std::nullopt;
  PropertyColumn copy;
  copy.reserve(it->second.size());
  for (const CypherValue& v : it->second) copy.push_back(v.clone());
  return copy;
}

std::uint32_t MaterializedGraph::out_degree(std::uint64_t node) const {
  if (node >= node_ids_.size()) return 0;
  return static_cast<std::uint32_t>(outgoing_.offsets[node + 1] - outgoing_.offsets[node]);
}

std::uint32_t MaterializedGraph::in_degree(std::uint64_t node) const {
  if (node >= node_ids_.size()) return 0;
  return static_cast<std::uint32_t>(incoming_.offsets[node + 1] - incoming_.offsets[node]);
}

namespace {
void visit_range(const CsrAdjacency& csr, std::uint64_t node, EdgeVisitor visit) {
  const std::uint64_t end = csr.offsets[node + 1];
  if (csr.weights) {
    const std::vector<double>& w = *csr.weights;
    for (std::uint64_t k = csr.offsets[node]; k < end; ++k)
      visit(csr.neighbours[k], csr.edge_ids[k], w[k]);
  } else {
    for (std::uint64_t k = csr.offsets[node]; k < end; ++k)
      visit(csr.neighbours[k], csr.edge_ids[k], 1.0);
  }
}
}  // namespace

void MaterializedGraph::for_each_out_edge(std::uint64_t node, EdgeVisitor visit) const {
  if (node >= node_ids_.size()) return;
  visit_range(outgoing_, node, visit);
}

void MaterializedGraph::for_each_in_edge(std::uint64_t node, EdgeVisitor visit) const {
  if (node >= node_ids_.size()) return;
  visit_range(incoming_, node, visit);
}

std::vector<std::uint64_t> MaterializedGraph::node_ids() const {
  std::vector<std::uint64_t> ids(node_ids_.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  return ids;
}

std::optional<core::PropertyValue> MaterializedGraph::node_property(std::uint64_t node,
                                                                    std::string_view key) const {
  std::shared_lock lock(columns_mutex_);
  const auto it = columns_.find(key);
  if (it == columns_.end() || node >= it->second.size()) return std::nullopt;
  return cypher::eval::value_to_property(it->second[node]);
}

std::optional<CsrView> MaterializedGraph::compressed(CsrDirection direction) const {
  const CsrAdjacency& csr = direction == CsrDirection::Out ? outgoing_ : incoming_;
  CsrView view;
  view.offsets = csr.offsets;
  view.neighbours = csr.neighbours;
  if (csr.weights) view.weights = *csr.weights;
  return view;
}

}  // namespace lumivale::algorithms
