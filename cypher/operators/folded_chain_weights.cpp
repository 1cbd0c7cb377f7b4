// The rows of a folded chain's part whose items sum a value of its node over the paths, grouped
// by another node: each node of the part's position weighs its values (packed into bits of their
// own beside a 1, so that a weighed count is zero only where no path goes), the chain counted
// once or a few times, each count giving per node at the keys' position the paths' number and
// the sums packed, every group's totals the sums of its nodes'.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/ast/expression_text.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/folded_chain_rows.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators::folded {
namespace {

// What an item of such a part adds up.
enum class Sum : std::uint8_t { Rows, Count, Total, Mean };

// One argument's values at the part's nodes with paths, and the per-node totals made of them
// (per node at the keys' position, as KeyGroups::path_nodes, modulo 2^64).
struct Argument {
  const ast::Expr* expr = nullptr;
  std::string text;
  bool totalled = false;  // a sum or average reads it
  bool counted = false;   // a count or average reads it
  bool rows = false;      // none: the OPTIONAL step's rows at each node (at least one)
  // Per node its value, 0 where absent, and whether it has one; read at the OPTIONAL step's end,
  // the total of its matches' values and how many have one.
  std::vector<std::int64_t> values;
  std::vector<std::uint64_t> present;
  std::uint64_t most_present = 1;
  std::int64_t lo = 0, hi = 0;  // over the values, and 0
  unsigned __int128 most_apart = 0;  // the most a node's matches' values take apart from 0
  bool any_null = false;
  std::vector<std::uint64_t> totals, with_value;
  unsigned __int128 magnitude() const {
    return std::max({static_cast<unsigned __int128>(-static_cast<__int128>(lo)),
                     static_cast<unsigned __int128>(hi), most_apart});
  }
};

// A sum over the paths that a weighed count gives: of an argument's values less its least (a
// total), or of whether it has one (a count), each node giving at most `most`. Several share a
// count, each in bits of its own of the weights (`shift` up); the weights are 1 more, so that
// every node weighs at least 1 (a count's zero still telling that no path goes there) and the
// paths' number comes in the lowest bits where not known yet.
struct Lane {
  Argument* arg = nullptr;
  bool count = false;
  std::uint64_t most = 0;
  unsigned shift = 0;
  unsigned bits = 0;
  std::uint64_t of(std::size_t i) const {
    if (count) return arg->present[i];
    return static_cast<std::uint64_t>(arg->values[i]) - static_cast<std::uint64_t>(arg->lo);
  }
};

constexpr unsigned __int128 kOne = 1;

// The bits holding any number up to `n`.
unsigned bits_of(unsigned __int128 n) {
  unsigned bits = 0;
  while (n != 0) ++bits, n >>= 1;
  return bits;
}

}  // namespace

bool sums_over_paths(const planner::EagerAggregation& plan, const ItemParts& read,
                     const Part& part) {
  if (part.items.empty()) return false;
  // Read at the OPTIONAL step's end: the matches' values summed at the node it hangs off, but
  // the keys' own (whose paths the other parts count with the matches).
  if (part.focus.pendant && (!read.keys_focus || read.keys_focus->at == part.focus.at)) {
    return false;
  }
  for (const std::size_t i : part.items) {
    if (read.counts_rows[i]) continue;
    const auto* call = plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (call == nullptr || call->distinct) return false;
    if (call->args.empty()) continue;  // a count of the rows
    if (call->args.size() != 1 ||
        !(named(call->name, "count") || named(call->name, "sum") || named(call->name, "avg"))) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<frame::Row>> weighed_part_rows(const FoldInput& in, std::size_t at) {
  const Part& part = in.read.parts[at];
  const std::size_t g = in.read.keys_focus->at;
  const std::size_t a = part.focus.at;
  // Read at the OPTIONAL step's end, each path counted once, its matches the node's values:
  // apart from the other parts' paths, which count the matches.
  const bool pendant = part.focus.pendant;
  const bool multiply = in.chain.optional.has_value() && !pendant;
  KeyGroups& keyed = in.keyed;
  ChainCounts& counts = in.counts;
  const frame::FrameLayout& layout = in.layout;
  if (keyed.groups.empty()) return std::vector<frame::Row>{};  // no paths
  bool own_counted = false;
  std::vector<std::uint64_t> own_nodes, own_paths;
  bool& paths_counted = pendant ? own_counted : keyed.paths_counted;
  std::vector<std::uint64_t>& path_nodes_of = pendant ? own_nodes : keyed.path_nodes;
  std::vector<std::uint64_t>& paths_of = pendant ? own_paths : keyed.paths;
  if (!paths_counted && keyed.exact && !pendant) {
    // The part over the keys' own node counted them.
    keyed.path_nodes = keyed.listed_nodes;
    keyed.paths = keyed.listed_weights;
    keyed.paths_counted = true;
  }

  // What each item adds up, and the arguments read (each once).
  std::vector<Sum> sums;
  std::vector<std::size_t> arg_of;
  std::vector<Argument> args;
  args.reserve(part.items.size());
  for (const std::size_t i : part.items) {
    const auto* call = in.plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (in.read.counts_rows[i] || call->args.empty()) {
      sums.push_back(Sum::Rows);
      arg_of.push_back(args.size());
      if (pendant) {
        // Counted as the step's rows at each node.
        auto it = std::find_if(args.begin(), args.end(), [](const Argument& w) { return w.rows; });
        if (it == args.end()) {
          Argument w;
          w.rows = true;
          w.counted = true;
          w.any_null = true;
          args.push_back(std::move(w));
          it = args.end() - 1;
        }
        arg_of.back() = static_cast<std::size_t>(it - args.begin());
      }
      continue;
    }
    const Sum sum = named(call->name, "count") ? Sum::Count
                    : named(call->name, "sum") ? Sum::Total
                                               : Sum::Mean;
    std::string text = ast::expression_text(call->args[0]);
    auto it = std::find_if(args.begin(), args.end(),
                           [&](const Argument& w) { return !w.rows && w.text == text; });
    if (it == args.end()) {
      Argument w;
      w.expr = &call->args[0];
      w.text = std::move(text);
      args.push_back(std::move(w));
      it = args.end() - 1;
    }
    it->totalled = it->totalled || sum != Sum::Count;
    it->counted = it->counted || sum != Sum::Total;
    sums.push_back(sum);
    arg_of.push_back(static_cast<std::size_t>(it - args.begin()));
  }

  // The values at the part's nodes with paths: a sum or average of anything but integers (and
  // nulls) is left to the plain rows.
  std::vector<std::uint64_t> nodes;
  if (a != g) {
    counts.reached_at(a, multiply, nodes);
  } else {
    // The keys' own nodes: each value weighs the paths through its node.
    if (!paths_counted) {
      counts.weights_at(g, multiply, path_nodes_of, paths_of);
      paths_counted = true;
      in.held.add(path_nodes_of.size() * 2 * sizeof(std::uint64_t));
    }
    nodes = path_nodes_of;
  }
  const std::size_t node_slot = *layout.slot_of(in.chain.nodes[a].name);
  const std::optional<std::size_t> end_slot =
      pendant ? layout.slot_of(in.chain.optional->node.name) : std::nullopt;
  if (pendant && !end_slot) return std::nullopt;
  frame::Row row = frame::acquire_row(layout.size());
  // The values at node x (nodes[i]) from its OPTIONAL matches, each bound in turn at the step's
  // end (null where none): their total, how many have one, the rows; false where a sum or average
  // meets another value than an integer or a node's total passes 64 bits.
  const auto pendant_values = [&](Argument& w, std::size_t i, std::uint64_t x, bool& any_value) {
    const std::span<const std::uint64_t> ends = counts.pendant_ends(x);
    if (w.rows) {
      w.present[i] = std::max<std::uint64_t>(ends.size(), 1);
      w.most_present = std::max(w.most_present, w.present[i]);
      return true;
    }
    __int128 total = 0;
    unsigned __int128 apart = 0;
    std::uint64_t with = 0;
    const auto take = [&](const CypherValue& v) {
      if (v.is(ValueKind::Null)) {
        w.any_null = true;
        return true;
      }
      ++with;
      if (!v.is(ValueKind::Integer)) return !w.totalled;
      const std::int64_t n = v.as_int();
      total += n;
      apart += n < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(n))
                     : static_cast<unsigned __int128>(n);
      return true;
    };
    if (ends.empty()) {
      row[*end_slot] = frame::SlotValue::null();
      if (!take(eval::eval_expr(*w.expr, row, in.graph, layout))) return false;
    }
    for (std::size_t e = 0; e < ends.size(); ++e) {
      row[*end_slot] = frame::SlotValue::node_ref(ends[e]);
      // The ends span is the memo's own: evaluating reads no other node's ends.
      if (!take(eval::eval_expr(*w.expr, row, in.graph, layout))) return false;
    }
    // A count of one value at every node is the paths' number: not known where matches vary.
    w.any_null = true;
    if (total > std::numeric_limits<std::int64_t>::max() ||
        total < std::numeric_limits<std::int64_t>::min()) {
      return false;
    }
    w.present[i] = with;
    w.most_present = std::max(w.most_present, with);
    w.most_apart = std::max(w.most_apart, apart);
    const auto v = static_cast<std::int64_t>(total);
    w.values[i] = v;
    w.lo = any_value ? std::min(w.lo, v) : std::min<std::int64_t>(v, 0);
    w.hi = any_value ? std::max(w.hi, v) : std::max<std::int64_t>(v, 0);
    any_value = true;
    return true;
  };
  eval::MemoryCharge tables;
  tables.add(args.size() * nodes.size() * (sizeof(std::int64_t) + 1));
  std::vector<Lane> lanes;
  for (Argument& w : args) {
    w.values.assign(nodes.size(), 0);
    w.present.assign(nodes.size(), 0);
    bool any_value = false;
    std::uint32_t asked = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      row[node_slot] = frame::SlotValue::node_ref(nodes[i]);
      if (pendant) {
        if (!pendant_values(w, i, nodes[i], any_value)) return std::nullopt;
        if ((++asked & 4095) == 0) eval::check_query_limits();
        continue;
      }
      const CypherValue x = eval::eval_expr(*w.expr, row, in.graph, layout);
      if ((++asked & 4095) == 0) eval::check_query_limits();
      if (x.is(ValueKind::Null)) {
        w.any_null = true;
        continue;
      }
      w.present[i] = 1;
      if (!x.is(ValueKind::Integer)) {
        if (w.totalled) return std::nullopt;
        continue;
      }
      const std::int64_t v = x.as_int();
      w.values[i] = v;
      w.lo = any_value ? std::min(w.lo, v) : std::min<std::int64_t>(v, 0);
      w.hi = any_value ? std::max(w.hi, v) : std::max<std::int64_t>(v, 0);
      any_value = true;
    }
    // A total of zeros is zero; a count of values no node lacks is the paths' number.
    if (w.totalled && (w.lo != 0 || w.hi != 0)) {
      lanes.push_back(
          {&w, false, static_cast<std::uint64_t>(w.hi) - static_cast<std::uint64_t>(w.lo)});
    }
    if (w.counted && w.any_null) lanes.push_back({&w, true, w.most_present});
  }
  if (a == g) {
    for (Lane& lane : lanes) {
      std::vector<std::uint64_t>& out = lane.count ? lane.arg->with_value : lane.arg->totals;
      out.resize(nodes.size());
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        out[i] = lane.count ? lane.arg->present[i] * paths_of[i]
                            : static_cast<std::uint64_t>(lane.arg->values[i]) * paths_of[i];
      }
    }
    lanes.clear();
  }

  // The counts: each packing as many lanes as their totals leave room for, the first one the
  // paths' number too where not known yet (from the bound on the paths through one node), the
  // later ones from the paths' number then known.
  const ChainCounts::CountBounds bounds =
      lanes.empty() ? ChainCounts::CountBounds{} : counts.count_bounds(g, multiply);
  std::vector<std::uint64_t> weight, weighed_nodes, weighed;
  tables.add(in.node_limit * sizeof(std::uint64_t));
  std::size_t left = lanes.size();
  std::vector<bool> done(lanes.size(), false);
  std::vector<std::size_t> packed;
  while (!paths_counted || left != 0) {
    const bool known = paths_counted;
    unsigned __int128 most_paths = bounds.paths;
    if (known) {
      most_paths = 0;
      for (const std::uint64_t n : paths_of) {
        most_paths = std::max<unsigned __int128>(most_paths, n);
      }
    }
    // Within 64 bits for the first count (the paths' number in its lowest bits), 63 for the
    // later ones (the paths' number added); the lanes taken in turn where they fit.
    unsigned used = known ? 0 : bits_of(most_paths);
    const unsigned room = known ? 63 : 64;
    unsigned __int128 heaviest = 1;
    const std::size_t most =
        known ? std::max<std::size_t>(1, folded_chain_packed_sums()) : folded_chain_packed_sums();
    packed.clear();
    for (std::size_t l = 0; l < lanes.size() && packed.size() < most; ++l) {
      if (done[l]) continue;
      Lane& lane = lanes[l];
      const unsigned bits = bits_of(lane.most * most_paths);
      if (used > room || used + bits > room || bits >= 64) continue;
      const unsigned __int128 heavier =
          heaviest + (static_cast<unsigned __int128>(lane.most) << used);
      // The weighed level tables stay below 2^64 too (see ChainCounts::weigh).
      if (static_cast<unsigned __int128>(bounds.largest) * heavier >= kOne << 64) continue;
      lane.shift = used;
      lane.bits = bits;
      used += bits;
      heaviest = heavier;
      packed.push_back(l);
    }
    if (known && packed.empty()) return std::nullopt;  // a lane too wide for a count of its own
    if (packed.empty()) {
      // No lane fits beside the paths' number: counted plainly first.
      counts.weights_at(g, multiply, path_nodes_of, paths_of);
    } else {
      weight.assign(in.node_limit, 1);
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::uint64_t w = 1;
        for (const std::size_t l : packed) w += lanes[l].of(i) << lanes[l].shift;
        weight[nodes[i]] = w;
      }
      counts.weigh(a, &weight);
      counts.weights_at(g, multiply, weighed_nodes, weighed);
      counts.weigh(a, nullptr);
      if (known) {
        if (weighed_nodes != path_nodes_of) {
          throw CypherError::runtime("internal error: a folded chain's weighed counts lost paths");
        }
      } else {
        path_nodes_of = weighed_nodes;
        paths_of.resize(weighed.size());
        const unsigned paths_bits = lanes[packed.front()].shift;
        for (std::size_t i = 0; i < weighed.size(); ++i) {
          paths_of[i] = weighed[i] & ((std::uint64_t{1} << paths_bits) - 1);
        }
      }
      for (const std::size_t l : packed) {
        Lane& lane = lanes[l];
        std::vector<std::uint64_t>& out = lane.count ? lane.arg->with_value : lane.arg->totals;
        out.resize(weighed.size());
        const std::uint64_t mask = (std::uint64_t{1} << lane.bits) - 1;
        for (std::size_t i = 0; i < weighed.size(); ++i) {
          const std::uint64_t rest = known ? weighed[i] - paths_of[i] : weighed[i];
          out[i] = rest >> lane.shift & mask;
          // A total of the values less their least: the least times the paths added back.
          if (!lane.count) out[i] += static_cast<std::uint64_t>(lane.arg->lo) * paths_of[i];
        }
        done[l] = true;
        --left;
      }
    }
    if (!paths_counted) {
      paths_counted = true;
      in.held.add(path_nodes_of.size() * 2 * sizeof(std::uint64_t));
    }
  }
  const std::vector<std::uint64_t>& path_nodes = path_nodes_of;
  const std::vector<std::uint64_t>& paths = paths_of;
  for (Argument& w : args) {
    if (w.counted && !w.any_null) w.with_value = paths;
    if (w.totalled && w.totals.empty()) w.totals.assign(paths.size(), 0);
  }

  // Per group, the sums over its nodes.
  const std::size_t groups = keyed.groups.size();
  std::vector<unsigned __int128> group_paths(groups, 0);
  std::vector<std::vector<std::uint64_t>> totals(args.size()), with_value(args.size());
  for (std::size_t j = 0; j < args.size(); ++j) {
    if (args[j].totalled) totals[j].assign(groups, 0);
    if (args[j].counted) with_value[j].assign(groups, 0);
  }
  for (std::size_t i = 0; i < path_nodes.size(); ++i) {
    const auto found = keyed.group_of_node.find(path_nodes[i]);
    if (found == keyed.group_of_node.end()) continue;
    const std::uint32_t group = found->second;
    group_paths[group] += paths[i];
    for (std::size_t j = 0; j < args.size(); ++j) {
      if (args[j].totalled) totals[j][group] += args[j].totals[i];
      if (args[j].counted) with_value[j][group] += args[j].with_value[i];
    }
  }
  // A group's total must stay within what the plain rows keep exactly: an integer sum within
  // 64 bits (past them they raise), the floating total of an average within 2^53 (past it the
  // rows' order could round it otherwise).
  for (std::size_t group = 0; group < groups; ++group) {
    if (group_paths[group] == 0) continue;
    for (std::size_t s = 0; s < sums.size(); ++s) {
      if (sums[s] != Sum::Total && sums[s] != Sum::Mean) continue;
      const unsigned __int128 bound = sums[s] == Sum::Total ? (kOne << 63) - 1 : kOne << 53;
      if (args[arg_of[s]].magnitude() > bound / group_paths[group]) return std::nullopt;
    }
  }

  std::vector<frame::Row> out;
  const std::size_t keys_slot = *layout.slot_of(in.chain.nodes[g].name);
  std::vector<std::optional<std::size_t>> item_slots;
  for (const std::size_t i : part.items) {
    item_slots.push_back(layout.slot_of(ast::item_column_name(in.plan.aggregations[i])));
  }
  for (std::size_t group = 0; group < groups; ++group) {
    if (group_paths[group] == 0) continue;
    keyed.alive[group] = true;
    frame::Row made = frame::acquire_row(layout.size());
    frame::Row keyed_row = frame::acquire_row(layout.size());
    keyed_row[keys_slot] = frame::SlotValue::node_ref(keyed.groups[group].first);
    for (const auto& key : in.plan.keys) {
      if (const auto slot = layout.slot_of(ast::item_column_name(key))) {
        made[*slot] =
            frame::slot_from_value(eval::eval_expr(key.expr, keyed_row, in.graph, layout));
      }
    }
    for (std::size_t s = 0; s < sums.size(); ++s) {
      if (!item_slots[s]) continue;
      CypherValue value = CypherValue::null();
      const auto rows = static_cast<std::int64_t>(group_paths[group]);
      switch (sums[s]) {
        case Sum::Rows:
          value =
              pendant
                  ? CypherValue::integer(static_cast<std::int64_t>(with_value[arg_of[s]][group]))
                  : CypherValue::integer(rows);
          break;
        case Sum::Count:
          value = CypherValue::integer(static_cast<std::int64_t>(with_value[arg_of[s]][group]));
          break;
        case Sum::Total:
          value = CypherValue::integer(static_cast<std::int64_t>(totals[arg_of[s]][group]));
          break;
        case Sum::Mean: {
          const auto n = static_cast<std::int64_t>(with_value[arg_of[s]][group]);
          const auto total = static_cast<std::int64_t>(totals[arg_of[s]][group]);
          value = n == 0
                      ? CypherValue::null()
                      : CypherValue::floating(static_cast<double>(total) / static_cast<double>(n));
          break;
        }
      }
      made[*item_slots[s]] = frame::slot_from_value(std::move(value));
    }
    out.push_back(std::move(made));
    if ((out.size() & 4095) == 0) eval::check_query_limits();
  }
  return out;
}

std::optional<std::vector<frame::Row>> ungrouped_part_rows(const FoldInput& in, std::size_t at) {
  const Part& part = in.read.parts[at];
  const frame::FrameLayout& layout = in.layout;
  // What each item adds up, and the arguments read (each once).
  std::vector<Sum> sums;
  std::vector<std::size_t> arg_of;
  std::vector<const ast::Expr*> exprs;
  std::vector<std::string> texts;
  std::vector<std::uint8_t> totalled;
  for (const std::size_t i : part.items) {
    const auto* call = in.plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (in.read.counts_rows[i] || call->args.empty()) {
      sums.push_back(Sum::Rows);
      arg_of.push_back(0);
      continue;
    }
    const Sum sum = named(call->name, "count") ? Sum::Count
                    : named(call->name, "sum") ? Sum::Total
                                               : Sum::Mean;
    std::string text = ast::expression_text(call->args[0]);
    const auto it = std::find(texts.begin(), texts.end(), text);
    const auto j = static_cast<std::size_t>(it - texts.begin());
    if (it == texts.end()) {
      exprs.push_back(&call->args[0]);
      texts.push_back(std::move(text));
      totalled.push_back(0);
    }
    if (sum != Sum::Count) totalled[j] = 1;
    sums.push_back(sum);
    arg_of.push_back(j);
  }
  std::vector<std::uint64_t>& nodes = in.nodes;
  std::vector<std::uint64_t>& weights = in.weights;
  in.counts.weights_at(part.focus.at, in.chain.optional.has_value(), nodes, weights);

  // Per argument over a range of the nodes: the paths with a value, the total of the values over
  // the paths, the largest value apart from 0; `other` where a total meets another value than an
  // integer.
  struct Totals {
    unsigned __int128 with = 0;
    __int128 total = 0;
    unsigned __int128 most_apart = 0;
    bool other = false;
  };
  const std::size_t args = exprs.size();
  const std::size_t node_slot = *layout.slot_of(in.chain.nodes[part.focus.at].name);
  const core::GraphAccess* base =
      nodes.size() >= std::min<std::uint64_t>(kParallelWalkNodes, folded_chain_parallel_work())
          ? parallel_walk_view(in.graph, kParallelWalkNodes)
          : nullptr;
  const std::size_t chunks =
      base == nullptr ? 1 : walk_chunk_count(std::max(nodes.size(), kParallelWalkNodes));
  std::vector<Totals> parts(chunks * args);
  std::vector<unsigned __int128> paths(chunks, 0);
  const auto sum_range = [&](std::size_t c, std::size_t begin, std::size_t end,
                             const core::GraphAccess& via) {
    frame::Row row = frame::acquire_row(layout.size());
    Totals* own = &parts[c * args];
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t w = weights[i];
      paths[c] += w;
      if (args == 0) continue;
      row[node_slot] = frame::SlotValue::node_ref(nodes[i]);
      for (std::size_t j = 0; j < args; ++j) {
        const CypherValue x = eval::eval_expr(*exprs[j], row, via, layout);
        if (x.is(ValueKind::Null)) continue;
        own[j].with += w;
        if (!x.is(ValueKind::Integer)) {
          own[j].other = own[j].other || totalled[j] != 0;
          continue;
        }
        const std::int64_t v = x.as_int();
        // Within 2^127 each: a node's paths below 2^64, its value's size at most 2^63.
        own[j].total += static_cast<__int128>(v) * static_cast<__int128>(w);
        own[j].most_apart = std::max(
            own[j].most_apart, v < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(v))
                                     : static_cast<unsigned __int128>(v));
      }
      if (((i - begin) & 1023) == 1023) eval::check_query_limits();
    }
  };
  if (base == nullptr) {
    sum_range(0, 0, nodes.size(), in.graph);
  } else {
    run_walk_chunks(base, nodes.size(), chunks,
                    [&](std::size_t c, std::size_t begin, std::size_t end) {
                      sum_range(c, begin, end, *base);
                    });
  }
  // The rows' number and every total within what the plain rows keep exactly, whatever their
  // order: each partial total within the largest value times the paths (an integer sum within
  // 64 bits, the floating total of an average within 2^53); the chunks' totals then add up
  // without passing 2^127 either.
  unsigned __int128 rows = 0;
  for (const unsigned __int128 n : paths) rows += n;
  if (rows > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  std::vector<Totals> arg(args);
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t j = 0; j < args; ++j) {
      const Totals& t = parts[c * args + j];
      arg[j].with += t.with;
      arg[j].total += t.total;
      arg[j].most_apart = std::max(arg[j].most_apart, t.most_apart);
      arg[j].other = arg[j].other || t.other;
    }
  }
  for (std::size_t s = 0; s < sums.size(); ++s) {
    if (sums[s] != Sum::Total && sums[s] != Sum::Mean) continue;
    const Totals& t = arg[arg_of[s]];
    if (t.other) return std::nullopt;
    const unsigned __int128 bound = sums[s] == Sum::Total ? (kOne << 63) - 1 : kOne << 53;
    if (rows != 0 && t.most_apart > bound / rows) return std::nullopt;
  }

  frame::Row made = frame::acquire_row(layout.size());
  for (std::size_t s = 0; s < sums.size(); ++s) {
    const auto slot = layout.slot_of(ast::item_column_name(in.plan.aggregations[part.items[s]]));
    if (!slot) continue;
    CypherValue value = CypherValue::null();
    switch (sums[s]) {
      case Sum::Rows:
        value = CypherValue::integer(static_cast<std::int64_t>(rows));
        break;
      case Sum::Count:
        value = CypherValue::integer(static_cast<std::int64_t>(arg[arg_of[s]].with));
        break;
      case Sum::Total:
        value = CypherValue::integer(static_cast<std::int64_t>(arg[arg_of[s]].total));
        break;
      case Sum::Mean: {
        const Totals& t = arg[arg_of[s]];
        value =
            t.with == 0
                ? CypherValue::null()
                : CypherValue::floating(static_cast<double>(t.total) / static_cast<double>(t.with));
        break;
      }
    }
    made[*slot] = frame::slot_from_value(std::move(value));
  }
  std::vector<frame::Row> out;
  out.push_back(std::move(made));
  return out;
}

}  // namespace lumivale::cypher::operators::folded
