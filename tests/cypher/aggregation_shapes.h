// Aggregations over chains of :Friend steps between :User nodes in shapes no benchmark lists: from
// a fixed seed, chains of one to four steps in mixed directions, filters on random nodes and
// relationships of the chain, a random aggregate and grouping, sometimes an OPTIONAL MATCH step.
// The equality test runs them against the unoptimised plan; the shape benchmark times them. Both
// run them on a graph made here: users with ages (some null), some of them :Admin, :Friend and
// :Follows relationships with a `since` (some null), mutual pairs, a few self-loops and parallel
// relationships, and endpoints drawn with a skew so that some users are hubs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/graph/graph_store.h"

namespace lumivale::cypher::testing {

// The seed the test and the benchmark draw their shapes from.
inline constexpr std::uint64_t kShapeSeed = 20261229;

// splitmix64: the same numbers on every compiler (the standard distributions are not).
class ShapeRandom {
 public:
  explicit ShapeRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // true with chance percent / 100
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_;
};

enum class ShapeDirection : std::uint8_t { Out, In, Both };

// One step of a shape, for counting the relationships a level-by-level walk visits.
struct ShapeStep {
  ShapeDirection direction = ShapeDirection::Out;
  bool friend_only = true;  // :Friend; otherwise :Friend or :Follows (or any type: the same here)
  std::size_t from = 0;     // the level it leaves (the node before it, or the OPTIONAL part's node)
};

struct AggregationShape {
  std::string text;
  bool ordered = false;  // the rows' order is fixed by ORDER BY
  std::vector<ShapeStep> steps;
};

// The whole-graph two-step count the shapes neighbour.
inline AggregationShape plain_two_step_count() {
  AggregationShape s;
  s.text = "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN count(m)";
  s.steps = {{ShapeDirection::Out, true, 0}, {ShapeDirection::Out, true, 1}};
  return s;
}

struct ShapeGraph {
  std::size_t nodes = 0;
  // (source index, target index, is Friend)
  struct Edge {
    std::uint32_t source, target;
    bool is_friend;
  };
  std::vector<Edge> edges;
};

// `nodes` users and about `rels` relationships into `graph` (empty), from `seed`; one end of each
// relationship drawn as nodes * u^skew for a uniform u (1: no hubs).
inline ShapeGraph make_shape_graph(core::GraphStore& graph, std::size_t nodes, std::size_t rels,
                                   std::uint64_t seed, double skew = 2.0) {
  ShapeRandom random(seed);
  ShapeGraph out;
  out.nodes = nodes;
  std::vector<std::uint64_t> ids;
  ids.reserve(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    std::vector<std::string> labels{"User"};
    if (random.chance(10)) labels.push_back("Admin");
    core::PropertyMap props{{"name", "u" + std::to_string(i)}};
    if (!random.chance(12)) props.emplace("age", static_cast<std::int64_t>(12 + random.below(60)));
    ids.push_back(graph.create_node(labels, std::move(props)));
  }
  // Endpoints skewed towards low indexes: a few hubs, many users of small degree.
  const auto skewed = [&] {
    const double u = random.unit();
    return static_cast<std::uint32_t>(std::min<double>(
        static_cast<double>(nodes) - 1, static_cast<double>(nodes) * std::pow(u, skew)));
  };
  const auto add = [&](std::uint32_t a, std::uint32_t b, bool is_friend) {
    core::PropertyMap props;
    if (random.chance(50))
      props.emplace("since", static_cast<std::int64_t>(2000 + random.below(21)));
    graph.create_edge(ids[a], ids[b], is_friend ? "Friend" : "Follows", std::move(props));
    out.edges.push_back({a, b, is_friend});
  };
  while (out.edges.size() < rels) {
    const auto a = random.chance(50) ? skewed() : static_cast<std::uint32_t>(random.below(nodes));
    auto b = skewed();
    if (a == b && !random.chance(5)) continue;  // a few self-loops
    const bool is_friend = random.chance(85);
    add(a, b, is_friend);
    if (random.chance(30)) add(b, a, is_friend);  // mutual
    if (random.chance(2)) add(a, b, is_friend);   // parallel
  }
  return out;
}

// `count` shapes from `seed`.
inline std::vector<AggregationShape> generate_shapes(std::uint64_t seed, std::size_t count) {
  ShapeRandom random(seed);
  std::vector<AggregationShape> shapes;
  while (shapes.size() < count) {
    AggregationShape shape;
    const std::size_t length = 1 + random.below(4);
    // Nodes n0..n<length>, relationships r1..r<length>; an OPTIONAL step from node `from_node`
    // to o (relationship q).
    const bool optional = random.chance(25);
    const std::size_t optional_from =
        optional ? length - random.below(2) * random.below(length + 1) : 0;
    std::vector<std::string> node_names, rel_names;
    for (std::size_t i = 0; i <= length; ++i) node_names.push_back("n" + std::to_string(i));
    for (std::size_t i = 1; i <= length; ++i) rel_names.push_back("r" + std::to_string(i));
    if (optional) node_names.push_back("o"), rel_names.push_back("q");
    const std::size_t chain_nodes = length + 1;
    std::vector<bool> node_used(node_names.size(), false), rel_used(rel_names.size(), false);

    // A node of the chain: the end half the time, otherwise any.
    const auto pick_node = [&](bool with_optional) {
      if (with_optional && optional && random.chance(35)) return node_names.size() - 1;
      if (random.chance(50)) return length;
      return static_cast<std::size_t>(random.below(chain_nodes));
    };
    const auto pick_rel = [&] { return static_cast<std::size_t>(random.below(length)); };

    std::vector<std::string> where;
    std::vector<std::string> optional_where;
    const std::size_t filters = std::vector<std::size_t>{0, 0, 1, 1, 2, 3}[random.below(6)];
    for (std::size_t f = 0; f < filters; ++f) {
      const std::uint64_t kind = random.below(10);
      if (kind < 5) {
        const std::size_t n = pick_node(false);
        node_used[n] = true;
        const std::string& v = node_names[n];
        const std::int64_t c = 15 + static_cast<std::int64_t>(random.below(50));
        switch (random.below(7)) {
          case 0:
            where.push_back(v + ".age > " + std::to_string(c));
            break;
          case 1:
            where.push_back(v + ".age < " + std::to_string(c));
            break;
          case 2:
            where.push_back(v + ".age >= " + std::to_string(c));
            break;
          case 3:
            where.push_back(v + ".age = " + std::to_string(c));
            break;
          case 4:
            where.push_back(v + ".age IS NULL");
            break;
          case 5:
            where.push_back(v + ".age IS NOT NULL");
            break;
          default:
            where.push_back(v + ".age % 3 = 0");
            break;
        }
      } else if (kind < 7) {
        const std::size_t n = pick_node(false);
        node_used[n] = true;
        where.push_back(random.chance(50) ? node_names[n] + ":Admin"
                                          : "NOT " + node_names[n] + ":Admin");
      } else if (kind < 8) {
        const std::size_t r = pick_rel();
        rel_used[r] = true;
        where.push_back(random.chance(50) ? "type(" + rel_names[r] + ") = 'Friend'"
                                          : "type(" + rel_names[r] + ") <> 'Follows'");
      } else {
        const std::size_t r = pick_rel();
        rel_used[r] = true;
        where.push_back(random.chance(50)
                            ? rel_names[r] + ".since > " + std::to_string(2000 + random.below(21))
                            : rel_names[r] + ".since IS NULL");
      }
    }
    if (optional && random.chance(40)) {
      node_used.back() = true;
      optional_where.push_back(random.chance(50) ? "o.age > 30" : "o:Admin");
    }

    // The aggregates and the grouping.
    std::vector<std::string> aggregates;
    const std::size_t how_many = random.chance(20) ? 2 : 1;
    for (std::size_t a = 0; a < how_many; ++a) {
      const std::size_t n = pick_node(true);
      const std::string& v = node_names[n];
      switch (random.below(8)) {
        case 0:
          aggregates.push_back("count(*)");
          break;
        case 1:
          aggregates.push_back("count(" + v + ")"), node_used[n] = true;
          break;
        case 2:
          aggregates.push_back("count(DISTINCT " + v + ")"), node_used[n] = true;
          break;
        case 3:
          aggregates.push_back("sum(" + v + ".age)"), node_used[n] = true;
          break;
        case 4:
          aggregates.push_back("min(" + v + ".age)"), node_used[n] = true;
          break;
        case 5:
          aggregates.push_back("max(" + v + ".age)"), node_used[n] = true;
          break;
        case 6:
          aggregates.push_back("avg(" + v + ".age)"), node_used[n] = true;
          break;
        default:
          aggregates.push_back("count(DISTINCT " + v + ".age)"), node_used[n] = true;
          break;
      }
    }
    std::string key;
    const std::uint64_t grouping = random.below(20);
    if (grouping >= 8) {
      std::size_t n = length;  // the end
      if (grouping >= 18) {
        n = 0;  // the start
      } else if (grouping >= 14) {
        n = static_cast<std::size_t>(random.below(chain_nodes));
      }
      node_used[n] = true;
      key = node_names[n] + ".age";
    }

    // The pattern text; the OPTIONAL part's node is named in the chain.
    if (optional) node_used[optional_from] = true;
    const auto node_text = [&](std::size_t i, bool labelled) {
      std::string t = "(";
      if (node_used[i] || i == 0) t += node_names[i];
      if (labelled) t += ":User";
      if (random.chance(8)) t += ":Admin";
      return t + ")";
    };
    const auto step_text = [&](std::size_t r, ShapeStep& step) {
      const std::uint64_t d = random.below(20);
      step.direction = d < 9    ? ShapeDirection::Out
                       : d < 16 ? ShapeDirection::In
                                : ShapeDirection::Both;
      const std::uint64_t t = random.below(20);
      step.friend_only = t < 15;
      std::string inner = rel_used[r] ? rel_names[r] : "";
      inner += t < 15 ? ":Friend" : t < 18 ? ":Friend|Follows" : "";
      const std::string body = "-[" + inner + "]-";
      if (step.direction == ShapeDirection::Out) return body + ">";
      if (step.direction == ShapeDirection::In) return "<" + body;
      return body;
    };
    std::string text = "MATCH " + node_text(0, true);
    for (std::size_t i = 1; i <= length; ++i) {
      ShapeStep step;
      step.from = i - 1;
      text += step_text(i - 1, step);
      text += node_text(i, i == length ? random.chance(50) : random.chance(20));
      shape.steps.push_back(step);
    }
    if (!where.empty()) {
      text += " WHERE ";
      for (std::size_t i = 0; i < where.size(); ++i) text += (i ? " AND " : "") + where[i];
    }
    if (optional) {
      ShapeStep step;
      step.from = optional_from;
      text += " OPTIONAL MATCH (" + node_names[optional_from] + ")";
      text += step_text(rel_names.size() - 1, step);
      text += node_text(node_names.size() - 1, false);
      if (!optional_where.empty()) text += " WHERE " + optional_where.front();
      shape.steps.push_back(step);
    }
    text += " RETURN ";
    if (!key.empty()) text += key + " AS k, ";
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
      text += (i ? ", " : "") + aggregates[i] + " AS a" + std::to_string(i);
    }
    if (!key.empty() && random.chance(50)) {
      text += random.chance(50) ? " ORDER BY k" : " ORDER BY k DESC";
      shape.ordered = true;
    }
    shape.text = std::move(text);
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

// The relationships a walk level by level visits for `shape` over `graph` when every node of a
// level is expanded once: each step's relationships out of the distinct nodes it starts from,
// filters left aside. The OPTIONAL part's step starts from its node's level.
inline std::uint64_t shape_visits(const AggregationShape& shape, const ShapeGraph& graph) {
  std::vector<std::vector<std::uint32_t>> out_all(graph.nodes), in_all(graph.nodes),
      out_friend(graph.nodes), in_friend(graph.nodes);
  for (const auto& e : graph.edges) {
    out_all[e.source].push_back(e.target), in_all[e.target].push_back(e.source);
    if (e.is_friend) {
      out_friend[e.source].push_back(e.target), in_friend[e.target].push_back(e.source);
    }
  }
  std::vector<std::vector<char>> levels;
  levels.emplace_back(graph.nodes, 1);
  std::uint64_t visits = 0;
  for (const ShapeStep& step : shape.steps) {
    const std::vector<char>& from = levels.at(step.from);
    std::vector<char> next(graph.nodes, 0);
    const auto& out = step.friend_only ? out_friend : out_all;
    const auto& in = step.friend_only ? in_friend : in_all;
    for (std::size_t n = 0; n < graph.nodes; ++n) {
      if (!from[n]) continue;
      if (step.direction != ShapeDirection::In) {
        visits += out[n].size();
        for (auto m : out[n]) next[m] = 1;
      }
      if (step.direction != ShapeDirection::Out) {
        visits += in[n].size();
        for (auto m : in[n]) next[m] = 1;
      }
    }
    levels.push_back(std::move(next));
  }
  return std::max<std::uint64_t>(visits, 1);
}

}  // namespace lumivale::cypher::testing
