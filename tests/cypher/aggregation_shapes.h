// Aggregations over chains of :Friend steps between :User nodes in shapes no benchmark lists: from
// a fixed seed, chains of one to four steps in mixed directions, filters on random nodes (several
// at once, or two nodes set against each other) and relationships of the chain, random aggregates
// (DISTINCT ones per group among them) grouped by properties of any chain node, sometimes an
// OPTIONAL MATCH step. The shapes name only what the target graph holds (ShapeVocabulary). The
// equality test runs them against the unoptimised plan on a graph made here: users with ids and
// ages (some null), some of them :Admin, :Friend and :Follows relationships with a `since` (some
// null), mutual pairs, a few self-loops and parallel relationships, and endpoints drawn with a
// skew so that some users are hubs. The shape benchmark times them on the social graph too.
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
  // What the shape holds, for telling which kinds a set of shapes covers.
  bool optional = false;            // an OPTIONAL MATCH step
  bool distinct_per_group = false;  // a DISTINCT aggregate under grouping keys
  std::size_t keys = 0;             // grouping keys, each a property of a chain node
  std::size_t filtered_nodes = 0;   // chain nodes the WHERE filters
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
    core::PropertyMap props{{"name", "u" + std::to_string(i)},
                            {"id", static_cast<std::int64_t>(i + 1)}};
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

// What the graph the shapes run on holds beyond :User nodes with an `id` (1 .. users), an `age`
// (some null) and a `name`, and :Friend relationships: the shapes name nothing else, so that the
// same generator serves the small graph made here and the social graph of the benchmarks.
struct ShapeVocabulary {
  std::int64_t users = 300;    // the ids run 1 .. users
  bool admin_label = true;     // some users are also :Admin
  bool follows_type = true;    // :Follows relationships beside :Friend
  bool since_property = true;  // relationships carry a `since` (some null)
};

// The graph make_shape_graph makes of `nodes` users.
inline ShapeVocabulary shape_graph_vocabulary(std::size_t nodes) {
  return {static_cast<std::int64_t>(nodes), true, true, true};
}

// The social graph: users (id, age, name) and :Friend relationships, nothing more.
inline ShapeVocabulary social_graph_vocabulary(std::int64_t users) {
  return {users, false, false, false};
}

// `count` shapes from `seed`, naming only what `vocabulary` holds.
inline std::vector<AggregationShape> generate_shapes(std::uint64_t seed, std::size_t count,
                                                     const ShapeVocabulary& vocabulary) {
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
    std::vector<bool> node_filtered(chain_nodes, false);

    // A node of the chain: the end half the time, otherwise any.
    const auto pick_node = [&](bool with_optional) {
      if (with_optional && optional && random.chance(35)) return node_names.size() - 1;
      if (random.chance(50)) return length;
      return static_cast<std::size_t>(random.below(chain_nodes));
    };
    const auto pick_rel = [&] { return static_cast<std::size_t>(random.below(length)); };
    // Spread filters go each on a node no filter holds yet, while there is one.
    const bool spread = chain_nodes >= 2 && random.chance(30);
    const auto pick_filtered_node = [&] {
      std::size_t n = pick_node(false);
      if (!spread) return n;
      for (std::size_t tries = 0; node_filtered[n] && tries < chain_nodes; ++tries) {
        n = (n + 1) % chain_nodes;
      }
      return n;
    };
    const auto id_constant = [&](std::uint64_t tenths) {
      return std::to_string(std::max<std::int64_t>(1, vocabulary.users * tenths / 10));
    };

    std::vector<std::string> where;
    std::vector<std::string> optional_where;
    std::size_t filters = std::vector<std::size_t>{0, 0, 1, 1, 2, 3}[random.below(6)];
    if (spread) filters = std::min<std::size_t>(chain_nodes, 2 + random.below(2));
    const auto node_filter = [&](std::uint64_t kind) {
      const std::size_t n = pick_filtered_node();
      node_used[n] = true;
      node_filtered[n] = true;
      const std::string& v = node_names[n];
      if (kind >= 5) {
        switch (random.below(3)) {
          case 0:
            where.push_back(v + ".id % " + std::to_string(2 + random.below(6)) + " = 1");
            break;
          case 1:
            where.push_back(v + ".id <= " + id_constant(1 + random.below(9)));
            break;
          default:  // one user: an index seek where :User(id) is indexed
            where.push_back(v + ".id = " +
                            std::to_string(1 + static_cast<std::int64_t>(random.below(
                                                   static_cast<std::uint64_t>(vocabulary.users)))));
            break;
        }
        return;
      }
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
    };
    for (std::size_t f = 0; f < filters; ++f) {
      const std::uint64_t kind = spread ? random.below(8) : random.below(12);
      if (kind < 6) {
        node_filter(kind);
      } else if (kind < 8) {
        if (!vocabulary.admin_label) {
          node_filter(random.below(6));
          continue;
        }
        const std::size_t n = pick_filtered_node();
        node_used[n] = true;
        node_filtered[n] = true;
        where.push_back(random.chance(50) ? node_names[n] + ":Admin"
                                          : "NOT " + node_names[n] + ":Admin");
      } else if (kind < 9) {
        // Two nodes of the chain set against each other.
        const std::size_t a = static_cast<std::size_t>(random.below(chain_nodes));
        const std::size_t b = (a + 1 + random.below(length)) % chain_nodes;
        node_used[a] = node_used[b] = true;
        node_filtered[a] = node_filtered[b] = true;
        const std::string& x = node_names[a];
        const std::string& y = node_names[b];
        switch (random.below(4)) {
          case 0:
            where.push_back(x + ".age < " + y + ".age");
            break;
          case 1:
            where.push_back(x + ".age = " + y + ".age");
            break;
          case 2:
            where.push_back(x + " <> " + y);
            break;
          default:
            where.push_back(x + ".id < " + y + ".id");
            break;
        }
      } else if (kind < 10 || !vocabulary.since_property) {
        if (kind >= 10) {
          node_filter(random.below(6));
          continue;
        }
        const std::size_t r = pick_rel();
        rel_used[r] = true;
        where.push_back(!vocabulary.follows_type || random.chance(50)
                            ? "type(" + rel_names[r] + ") = 'Friend'"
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
      optional_where.push_back(random.chance(50) || !vocabulary.admin_label ? "o.age > 30"
                                                                            : "o:Admin");
    }
    shape.optional = optional;
    shape.filtered_nodes =
        static_cast<std::size_t>(std::count(node_filtered.begin(), node_filtered.end(), true));

    // The aggregates and the grouping. Distinct per group: a DISTINCT aggregate under at least
    // one grouping key.
    const bool distinct_per_group = random.chance(15);
    std::vector<std::string> aggregates;
    const std::size_t how_many = random.chance(20) ? 2 : 1;
    for (std::size_t a = 0; a < how_many; ++a) {
      const std::size_t n = pick_node(true);
      const std::string& v = node_names[n];
      const std::uint64_t kind =
          distinct_per_group && a == 0 ? 8 + random.below(3) : random.below(11);
      if (kind != 0) node_used[n] = true;
      switch (kind) {
        case 0:
          aggregates.push_back("count(*)");
          break;
        case 1:
          aggregates.push_back("count(" + v + ")");
          break;
        case 2:
          aggregates.push_back("sum(" + v + ".age)");
          break;
        case 3:
          aggregates.push_back("min(" + v + ".age)");
          break;
        case 4:
          aggregates.push_back("max(" + v + ".age)");
          break;
        case 5:
          aggregates.push_back("avg(" + v + ".age)");
          break;
        case 6:
          aggregates.push_back("count(" + v + ".name)");
          break;
        case 7:
          aggregates.push_back("sum(" + v + ".id)");
          break;
        case 8:
          aggregates.push_back("count(DISTINCT " + v + ")");
          break;
        case 9:
          aggregates.push_back("count(DISTINCT " + v + ".age)");
          break;
        default:
          aggregates.push_back("sum(DISTINCT " + v + ".age)");
          break;
      }
    }
    // Keys: none, one or two, each a property of any node of the chain (the ends most often).
    std::vector<std::string> keys;
    const std::uint64_t grouping = random.below(20);
    const std::size_t key_count = grouping >= 18 ? 2 : grouping >= 8 || distinct_per_group ? 1 : 0;
    for (std::size_t k = 0; k < key_count; ++k) {
      const std::uint64_t where_key = random.below(10);
      const std::size_t n = where_key < 4   ? length
                            : where_key < 6 ? 0
                                            : static_cast<std::size_t>(random.below(chain_nodes));
      const std::uint64_t property = random.below(4);
      const std::string key = node_names[n] + (property < 2   ? ".age"
                                               : property < 3 ? ".name"
                                                              : ".id");
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      node_used[n] = true;
      keys.push_back(key);
    }
    shape.keys = keys.size();
    shape.distinct_per_group = distinct_per_group && !keys.empty();

    // The pattern text; the OPTIONAL part's node is named in the chain.
    if (optional) node_used[optional_from] = true;
    const auto node_text = [&](std::size_t i, bool labelled) {
      std::string t = "(";
      if (node_used[i] || i == 0) t += node_names[i];
      if (labelled) t += ":User";
      if (random.chance(8) && vocabulary.admin_label) t += ":Admin";
      return t + ")";
    };
    const auto step_text = [&](std::size_t r, ShapeStep& step) {
      const std::uint64_t d = random.below(20);
      step.direction = d < 9    ? ShapeDirection::Out
                       : d < 16 ? ShapeDirection::In
                                : ShapeDirection::Both;
      const std::uint64_t t = random.below(20);
      step.friend_only = t < 15 || (t < 18 && !vocabulary.follows_type);
      std::string inner = rel_used[r] ? rel_names[r] : "";
      inner += t < 15                              ? ":Friend"
               : t < 18 && vocabulary.follows_type ? ":Friend|Follows"
               : t < 18                            ? ":Friend"
                                                   : "";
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
    for (std::size_t i = 0; i < keys.size(); ++i) {
      text += keys[i] + " AS k" + std::to_string(i) + ", ";
    }
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
      text += (i ? ", " : "") + aggregates[i] + " AS a" + std::to_string(i);
    }
    if (!keys.empty() && random.chance(50)) {
      // Every key: the groups' order is then fixed.
      text += " ORDER BY ";
      for (std::size_t i = 0; i < keys.size(); ++i) {
        text += (i ? ", k" : "k") + std::to_string(i) + (random.chance(50) ? "" : " DESC");
      }
      shape.ordered = true;
    }
    shape.text = std::move(text);
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

// Each user's relationships out and in, all of them and the :Friend ones, built once for counting
// the visits of many shapes.
struct ShapeAdjacency {
  std::vector<std::vector<std::uint32_t>> out_all, in_all, out_friend, in_friend;
  explicit ShapeAdjacency(const ShapeGraph& graph)
      : out_all(graph.nodes), in_all(graph.nodes), out_friend(graph.nodes), in_friend(graph.nodes) {
    for (const auto& e : graph.edges) {
      out_all[e.source].push_back(e.target), in_all[e.target].push_back(e.source);
      if (e.is_friend) {
        out_friend[e.source].push_back(e.target), in_friend[e.target].push_back(e.source);
      }
    }
  }
  std::size_t nodes() const { return out_all.size(); }
};

// The relationships a walk level by level visits for `shape` over `graph` when every node of a
// level is expanded once: each step's relationships out of the distinct nodes it starts from,
// filters left aside. The OPTIONAL part's step starts from its node's level.
inline std::uint64_t shape_visits(const AggregationShape& shape, const ShapeAdjacency& graph) {
  const std::size_t nodes = graph.nodes();
  std::vector<std::vector<char>> levels;
  levels.emplace_back(nodes, 1);
  std::uint64_t visits = 0;
  for (const ShapeStep& step : shape.steps) {
    const std::vector<char>& from = levels.at(step.from);
    std::vector<char> next(nodes, 0);
    const auto& out = step.friend_only ? graph.out_friend : graph.out_all;
    const auto& in = step.friend_only ? graph.in_friend : graph.in_all;
    for (std::size_t n = 0; n < nodes; ++n) {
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

inline std::uint64_t shape_visits(const AggregationShape& shape, const ShapeGraph& graph) {
  return shape_visits(shape, ShapeAdjacency(graph));
}

}  // namespace lumivale::cypher::testing
