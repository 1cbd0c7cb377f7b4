#include "cypher/operators/merge_pattern.h"

#include <algorithm>
#include <utility>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/values_equal.h"

namespace lumivale::cypher::operators {
namespace {

using eval::BindingMap;

// One wanted property: the key's id (none when the graph never saw the key, so every entity
// reads null there) and the value.
using WantedProperties = std::vector<std::pair<std::optional<std::uint32_t>, CypherValue>>;

// What a node position or a relationship must satisfy, evaluated once for the row.
struct Test {
  bool impossible = false;  // an unknown label or a property map that failed to evaluate
  std::optional<std::string> listing_label;
  std::vector<std::uint32_t> label_ids;
  WantedProperties properties;
};

void add_properties(const std::optional<ast::Expr>& properties, const BindingMap& env,
                    const core::GraphAccess& graph, Test& test) {
  if (!properties) return;
  std::vector<std::pair<std::string, CypherValue>> wanted;
  try {
    if (const auto* map = properties->as<ast::MapLiteral>()) {
      for (const auto& [key, expr] : map->entries) {
        wanted.emplace_back(key, eval::eval_expr_in_env(expr, env, graph));
      }
    } else {
      CypherValue value = eval::eval_expr_in_env(*properties, env, graph);
      if (!value.is(ValueKind::Map)) {
        test.impossible = true;
        return;
      }
      for (auto& [key, v] : value.as_map()) wanted.emplace_back(key, std::move(v));
    }
  } catch (const CypherError&) {
    // The creation evaluates the map again and reports the error there.
    test.impossible = true;
    return;
  }
  const core::Interner& names = graph.interner();
  for (auto& [key, value] : wanted)
    test.properties.emplace_back(names.lookup(key), std::move(value));
}

Test node_test(std::span<const ast::NodePattern* const> patterns, const BindingMap& env,
               const core::GraphAccess& graph) {
  Test test;
  const core::Interner& names = graph.interner();
  for (const ast::NodePattern* pattern : patterns) {
    for (const std::string& label : pattern->labels) {
      if (!test.listing_label) test.listing_label = label;
      auto id = names.lookup(label);
      if (!id) test.impossible = true;
      if (id) test.label_ids.push_back(*id);
    }
    add_properties(pattern->properties, env, graph, test);
  }
  return test;
}

bool properties_match(const core::CompactProps& stored, const WantedProperties& wanted) {
  for (const auto& [key, value] : wanted) {
    CypherValue have;
    if (key) {
      if (auto v = stored.get(*key)) have = property_to_value(*v);
    }
    if (!eval::values_equal(have, value)) return false;
  }
  return true;
}

bool node_passes(std::uint64_t id, const Test& test, const core::GraphAccess& graph) {
  if (test.impossible) return false;
  std::optional<core::NodeRef> node;
  try {
    node.emplace(graph.get_node(id));
  } catch (const core::GraphError&) {
    return false;
  }
  const core::NodeRecord& record = **node;
  for (std::uint32_t label : test.label_ids) {
    if (std::find(record.labels.begin(), record.labels.end(), label) == record.labels.end()) {
      return false;
    }
  }
  return properties_match(record.properties, test.properties);
}

std::string rel_type(const ast::RelPattern& rel) {
  return rel.types.empty() ? std::string() : rel.types.front();
}

// Depth-first search over the pattern: a relationship next to a placed node is expanded first,
// so the search walks outward from the fixed nodes; a part with no placed node starts from the
// candidates of its most selective position.
class Search {
 public:
  Search(const MergeShape& shape, std::vector<Test> node_tests, std::vector<Test> rel_tests,
         std::span<const std::optional<std::uint64_t>> fixed, const core::GraphAccess& graph)
      : shape_(shape),
        node_tests_(std::move(node_tests)),
        rel_tests_(std::move(rel_tests)),
        nodes_(fixed.begin(), fixed.end()),
        rels_(shape.rels.size()),
        graph_(graph) {}

  std::vector<MergeMatch> run() {
    step();
    return std::move(out_);
  }

 private:
  void step() {
    if ((++steps_ & 1023) == 0) eval::check_deadline();
    for (std::size_t r = 0; r < shape_.rels.size(); ++r) {
      if (!rels_[r] && (nodes_[shape_.rels[r].from] || nodes_[shape_.rels[r].to])) {
        expand(r);
        return;
      }
    }
    std::optional<std::size_t> next;
    int best = -1;
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      if (nodes_[n]) continue;
      const Test& t = node_tests_[n];
      const int score = (t.properties.empty() ? 0 : 2) + (t.label_ids.empty() ? 0 : 1);
      if (score > best) {
        best = score;
        next = n;
      }
    }
    if (!next) {
      emit();
      return;
    }
    const Test& test = node_tests_[*next];
    if (test.impossible) return;
    const core::IdList candidates =
        test.listing_label ? graph_.nodes_with_label(*test.listing_label) : graph_.all_node_ids();
    for (std::uint64_t id : candidates) {
      if (!node_passes(id, test, graph_)) continue;
      nodes_[*next] = id;
      step();
    }
    nodes_[*next].reset();
  }

  void expand(std::size_t r) {
    const MergeShape::Rel& rel = shape_.rels[r];
    const Test& test = rel_tests_[r];
    if (test.impossible) return;
    bool from_placed = nodes_[rel.from].has_value();
    // Both ends placed: the shorter list is walked, so a hub's list is not read once per row.
    if (from_placed && nodes_[rel.to] && *nodes_[rel.to] != *nodes_[rel.from]) {
      try {
        const std::uint64_t from_degree =
            graph_.degree(*nodes_[rel.from], rel.directed ? core::kOutgoing : core::kBoth);
        const std::uint64_t to_degree =
            graph_.degree(*nodes_[rel.to], rel.directed ? core::kIncoming : core::kBoth);
        from_placed = from_degree <= to_degree;
      } catch (const core::GraphError&) {
        // A node deleted meanwhile: the walk below finds nothing from it either way.
      }
    }
    const std::uint64_t anchor = from_placed ? *nodes_[rel.from] : *nodes_[rel.to];
    const core::Direction direction =
        !rel.directed ? core::kBoth : (from_placed ? core::kOutgoing : core::kIncoming);
    const std::string type = rel_type(*rel.pattern);
    core::IdList ids;
    try {
      ids = graph_.incident_edge_ids(anchor, direction, std::string_view(type));
    } catch (const core::GraphError&) {
      return;
    }
    // Both ways, a self-loop is listed from both of its ends; only those are remembered.
    std::vector<std::uint64_t> loops_seen;
    for (std::uint64_t id : ids) {
      if (std::find(rels_.begin(), rels_.end(), id) != rels_.end()) continue;
      std::optional<core::EdgeRef> edge;
      try {
        edge.emplace(graph_.get_edge(id));
      } catch (const core::GraphError&) {
        continue;
      }
      const core::EdgeRecord& record = **edge;
      if (record.source == record.target) {
        if (std::find(loops_seen.begin(), loops_seen.end(), id) != loops_seen.end()) continue;
        loops_seen.push_back(id);
      }
      if (!properties_match(record.properties, test.properties)) continue;
      const std::uint64_t source = record.source;
      const std::uint64_t target = record.target;
      try_orientation(r, id, source, target);
      if (!rel.directed && source != target) try_orientation(r, id, target, source);
    }
  }

  // Places relationship `r` as running from `from` to `to` when that fits the placed nodes and
  // the tests of the positions it places, then searches on.
  void try_orientation(std::size_t r, std::uint64_t id, std::uint64_t from, std::uint64_t to) {
    const MergeShape::Rel& rel = shape_.rels[r];
    std::vector<std::size_t> placed;
    auto place = [&](std::size_t position, std::uint64_t node) {
      if (nodes_[position]) return *nodes_[position] == node;
      if (!node_passes(node, node_tests_[position], graph_)) return false;
      nodes_[position] = node;
      placed.push_back(position);
      return true;
    };
    if (place(rel.from, from) && place(rel.to, to)) {
      rels_[r] = id;
      step();
      rels_[r].reset();
    }
    for (std::size_t position : placed) nodes_[position].reset();
  }

  void emit() {
    MergeMatch match;
    match.nodes.reserve(nodes_.size());
    for (const auto& n : nodes_) match.nodes.push_back(*n);
    match.rels.reserve(rels_.size());
    for (const auto& r : rels_) match.rels.push_back(*r);
    out_.push_back(std::move(match));
  }

  const MergeShape& shape_;
  std::vector<Test> node_tests_;
  std::vector<Test> rel_tests_;
  std::vector<std::optional<std::uint64_t>> nodes_;
  std::vector<std::optional<std::uint64_t>> rels_;
  const core::GraphAccess& graph_;
  std::vector<MergeMatch> out_;
  std::uint64_t steps_ = 0;
};

}  // namespace

MergeShape merge_shape(const std::vector<ast::PatternPart>& parts,
                       std::span<const std::string> bound) {
  MergeShape shape;
  auto position = [&](const ast::NodePattern& node) {
    if (node.variable) {
      for (std::size_t i = 0; i < shape.nodes.size(); ++i) {
        if (shape.nodes[i].variable == node.variable) {
          shape.nodes[i].patterns.push_back(&node);
          return i;
        }
      }
    }
    MergeShape::Node entry;
    entry.variable = node.variable;
    entry.patterns.push_back(&node);
    entry.bound =
        node.variable && std::find(bound.begin(), bound.end(), *node.variable) != bound.end();
    shape.nodes.push_back(std::move(entry));
    return shape.nodes.size() - 1;
  };
  for (const ast::PatternPart& part : parts) {
    std::size_t previous = position(part.element.node);
    for (const ast::PatternChain& step : part.element.chain) {
      const std::size_t next = position(step.node);
      const bool incoming = step.rel.direction == ast::PatternDirection::Incoming;
      shape.rels.push_back({&step.rel, incoming ? next : previous, incoming ? previous : next,
                            step.rel.direction != ast::PatternDirection::Both});
      previous = next;
    }
  }
  return shape;
}

std::vector<MergeMatch> find_merge_matches(const MergeShape& shape,
                                           std::span<const std::optional<std::uint64_t>> fixed,
                                           const BindingMap& env, const core::GraphAccess& graph) {
  std::vector<Test> node_tests;
  node_tests.reserve(shape.nodes.size());
  for (const MergeShape::Node& node : shape.nodes) {
    node_tests.push_back(node.bound ? Test{} : node_test(node.patterns, env, graph));
  }
  std::vector<Test> rel_tests(shape.rels.size());
  for (std::size_t r = 0; r < shape.rels.size(); ++r) {
    add_properties(shape.rels[r].pattern->properties, env, graph, rel_tests[r]);
  }
  return Search(shape, std::move(node_tests), std::move(rel_tests), fixed, graph).run();
}

}  // namespace lumivale::cypher::operators
