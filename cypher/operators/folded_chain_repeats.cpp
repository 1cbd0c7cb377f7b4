// The paths a folded chain's level tables count that take one relationship twice, two or three
// steps apart: counted from the relationship they repeat and taken off, at once or per group.
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators::folded {

inline std::uint64_t ChainCounts::two_walks(std::uint64_t from, std::uint64_t to,
                                            const core::GraphAccess* via) {
  // Both lists sorted by the middle node: each middle's runs multiplied.
  const std::span<const std::uint64_t> a = out_neighbours(1, from, via);
  const std::span<const std::uint64_t> b = in_neighbours(2, to, via);
  PositionTest& middle = *positions_[2];
  std::uint64_t sum = 0;
  if (std::min(a.size(), b.size()) * 16 < std::max(a.size(), b.size())) {
    // One list far longer (a node with many relationships): the other's middles sought in it.
    const std::span<const std::uint64_t> few = a.size() < b.size() ? a : b;
    const std::span<const std::uint64_t> many = a.size() < b.size() ? b : a;
    auto from_here = many.begin();
    for (std::size_t i = 0; i < few.size();) {
      const std::uint64_t z = few[i];
      std::uint64_t nf = 0;
      while (i < few.size() && few[i] == z) ++i, ++nf;
      from_here = std::lower_bound(from_here, many.end(), z);
      auto past = from_here;
      while (past != many.end() && *past == z) ++past;
      const auto nm = static_cast<std::uint64_t>(past - from_here);
      from_here = past;
      if (nm != 0 && middle.admits(z)) sum += nf * nm;
    }
    return sum;
  }
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::uint64_t z = a[i], y = b[j];
    if (z != y) {
      // The lesser one passed without a branch to mispredict.
      i += z < y ? 1 : 0;
      j += y < z ? 1 : 0;
      continue;
    }
    std::uint64_t na = 0, nb = 0;
    while (i < a.size() && a[i] == z) ++i, ++na;
    while (j < b.size() && b[j] == z) ++j, ++nb;
    if (middle.admits(z)) sum += na * nb;
  }
  return sum;
}

inline std::uint64_t ChainCounts::returns(std::uint64_t node, const core::GraphAccess* via) {
  std::uint64_t n = 0;
  for (const Transition& t : sorted_out(1, node, via)) {
    if (positions_[2]->admits(t.neighbour) &&
        steps_[2]->takes(t.rel, ends_of(node, t), t.neighbour, node)) {
      ++n;
    }
  }
  return n;
}

bool ChainCounts::goes_back(const Twice& w, core::Direction first, core::Direction second) {
  // Of v's relationships with u, those going out (v to u) and coming in: `first` from v to u
  // takes the outgoing ones going out and the incoming ones going in, `second` from u back the
  // other way round.
  const bool out1 = first != core::kIncoming, in1 = first != core::kOutgoing;
  const bool out2 = second != core::kOutgoing, in2 = second != core::kIncoming;
  const std::uint64_t c1 = (out1 ? w.out : 0) + (in1 ? w.in : 0);
  const std::uint64_t c2 = (out2 ? w.out : 0) + (in2 ? w.in : 0);
  const std::uint64_t both = (out1 && out2 ? w.out : 0) + (in1 && in2 ? w.in : 0);
  return c1 * c2 > both;
}

bool ChainCounts::may_repeat(std::uint64_t v, std::uint64_t u, core::Direction first,
                             core::Direction second) const {
  if (v >= node_limit_ || twice_state_[v] != kAsked) return true;  // not asked, or a self-loop
  if (const Twice* w = twice_of(v, u); w != nullptr) return goes_back(*w, first, second);
  return false;
}

bool ChainCounts::may_repeat_from(std::uint64_t v, std::uint64_t u, core::Direction first,
                                  core::Direction second) const {
  if (v >= node_limit_ || twice_state_[v] != kAsked) return true;
  if (twice_lists_ != 3 || u >= node_limit_ || twice_state_[u] == 0) {
    return may_repeat(v, u, first, second);
  }
  // Both sides read: v meets u twice where u meets v twice, the relationships going out of one
  // coming into the other.
  const Twice* w = twice_of(u, v);
  return w != nullptr && goes_back(Twice{v, w->in, w->out}, first, second);
}

const ChainCounts::Twice* ChainCounts::twice_of(std::uint64_t v, std::uint64_t u) const {
  const Twice* at = twice_.data() + twice_from_[v];
  const Twice* end = at + twice_size_[v];
  if (end - at <= 16) {
    // Few entries (most nodes): passed in order, one mispredicted branch at the end of the run
    // where a binary search mispredicts at every halving.
    while (at != end && at->neighbour < u) ++at;
    return at != end && at->neighbour == u ? at : nullptr;
  }
  const Twice* w =
      std::lower_bound(at, end, u, [](const Twice& t, std::uint64_t n) { return t.neighbour < n; });
  return w != end && w->neighbour == u ? w : nullptr;
}

std::uint32_t ChainCounts::twice_lists(core::Direction first, core::Direction second) {
  return (first != core::kIncoming || second != core::kOutgoing ? 1u : 0u) |
         (first != core::kOutgoing || second != core::kIncoming ? 2u : 0u);
}

std::vector<std::uint64_t> ChainCounts::repeat_nodes(std::size_t l, core::Direction first,
                                                     core::Direction second, std::uint32_t lists) {
  const std::vector<std::uint64_t>& level = level_[l];
  if (twice_size_.empty()) {
    twice_size_.assign(node_limit_, kUnasked);
    twice_from_.assign(node_limit_, 0);
    twice_state_.assign(node_limit_, 0);
    held_.add(node_limit_ * (sizeof(std::uint32_t) + sizeof(std::uint64_t) + 1));
  }
  if ((twice_lists_ | lists) != twice_lists_) {
    // Asked again with the lists now needed.
    if (twice_lists_ != 0) {
      std::fill(twice_size_.begin(), twice_size_.end(), kUnasked);
      std::fill(twice_state_.begin(), twice_state_.end(), 0);
    }
    held_.sub(twice_.size() * sizeof(Twice));
    twice_.clear();
    twice_lists_ |= lists;
  }
  const bool outs = (twice_lists_ & 1) != 0, ins = (twice_lists_ & 2) != 0;
  const core::Direction dir = outs && ins ? core::kBoth : outs ? core::kOutgoing : core::kIncoming;
  std::vector<std::uint64_t> unasked;
  for (const std::uint64_t v : level) {
    if (twice_size_[v] == kUnasked) unasked.push_back(v);
  }
  // Each node's relationships of every type both ways: its neighbours met twice, and itself for
  // a self-loop, with how many go out to each and come in. Per range of nodes, in order.
  using Met = std::vector<std::pair<std::uint64_t, Twice>>;
  const auto ask = [&](std::span<const std::uint64_t> nodes, const core::GraphAccess& view,
                       Met& met) {
    std::vector<std::uint64_t> around;  // neighbour * 2 + (1 for an incoming relationship)
    for (std::size_t from = 0; from < nodes.size(); from += kBatch) {
      const auto batch = nodes.subspan(from, std::min(kBatch, nodes.size() - from));
      try {
        view.visit_adjacent(batch, dir, [&](std::size_t i, core::AdjList out, core::AdjList in) {
          const std::uint64_t v = batch[i];
          around.clear();
          if (outs) {
            for (const core::AdjEntry e : out) around.push_back(2 * e.neighbor_id);
          }
          if (ins) {
            for (const core::AdjEntry e : in) around.push_back(2 * e.neighbor_id + 1);
          }
          std::sort(around.begin(), around.end());
          for (std::size_t a = 0; a < around.size();) {
            const std::uint64_t u = around[a] / 2;
            Twice twice{u, 0, 0};
            for (; a < around.size() && around[a] / 2 == u; ++a) {
              ++(around[a] % 2 == 0 ? twice.out : twice.in);
            }
            // A self-loop is listed on both sides (where both are read).
            if (u == v || twice.out + twice.in >= 2) met.emplace_back(v, twice);
          }
        });
      } catch (const core::GraphError& e) {
        throw CypherError(e);
      }
      eval::check_query_limits();
    }
  };
  // The relationships are read, not asked about: on the pool however the steps filter them.
  // Each range's entries then go to their place at once, and the nodes marked come per range
  // in the level's order.
  const core::GraphAccess* base = level_pool_view(unasked.size(), false);
  const std::size_t chunks = base != nullptr ? walk_chunk_count(unasked.size()) : 1;
  std::vector<Met> parts(chunks);
  if (base != nullptr) {
    run_walk_chunks(base, unasked.size(), chunks,
                    [&](std::size_t c, std::size_t begin, std::size_t end) {
                      ask(std::span(unasked).subspan(begin, end - begin), *base, parts[c]);
                    });
  } else {
    ask(unasked, graph_, parts[0]);
  }
  const std::size_t before = twice_.size();
  std::vector<std::size_t> starts(chunks + 1, before);
  for (std::size_t c = 0; c < chunks; ++c) starts[c + 1] = starts[c] + parts[c].size();
  twice_.resize(starts[chunks]);
  // Every node of a range is written by the range's worker alone (a level holds each once).
  const auto place = [&](std::size_t c, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      twice_size_[unasked[i]] = 0, twice_state_[unasked[i]] = kAsked;
    std::size_t at = starts[c];
    for (const auto& [v, twice] : parts[c]) {
      if (twice_size_[v] == 0) twice_from_[v] = at;
      ++twice_size_[v];
      twice_[at++] = twice;
      if (twice.neighbour == v) twice_state_[v] |= kLooped;
    }
  };
  if (base != nullptr) {
    run_walk_chunks(unasked.size(), chunks, place);
  } else {
    place(0, 0, unasked.size());
  }
  held_.add((twice_.size() - before) * sizeof(Twice));
  // may_repeat's answer for some neighbour met twice, off v's entries as they come.
  const auto marks = [&](std::uint64_t v) {
    const Twice* at = twice_.data() + twice_from_[v];
    const Twice* end = at + twice_size_[v];
    return std::any_of(at, end, [&](const Twice& w) { return w.neighbour == v; }) ||
           std::any_of(at, end, [&](const Twice& w) { return goes_back(w, first, second); });
  };
  std::vector<std::uint64_t> marked;
  if (level_pool_view(level.size(), false) == nullptr) {
    for (const std::uint64_t v : level) {
      if (marks(v)) marked.push_back(v);
    }
  } else {
    const std::size_t pieces = walk_chunk_count(level.size());
    std::vector<std::vector<std::uint64_t>> marked_in(pieces);
    run_walk_chunks(level.size(), pieces, [&](std::size_t c, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (marks(level[i])) marked_in[c].push_back(level[i]);
      }
    });
    for (const auto& m : marked_in) marked.insert(marked.end(), m.begin(), m.end());
  }
  return marked;
}

const core::GraphAccess* ChainCounts::repeats_pool_view(std::size_t walked) {
  const bool shared_tables = recording_ == nullptr || recording_table_ != nullptr;
  // The work: each first step's node met with the steps of its neighbours.
  const std::uint64_t degree = std::max<std::uint64_t>(
      1, 2 * graph_.edge_count() / std::max<std::uint64_t>(1, graph_.node_count()));
  const std::uint64_t work = walked * degree * degree;
  if (!shared_tables || work < folded_chain_parallel_work()) return nullptr;
  const core::GraphAccess* base = parallel_walk_view(graph_, kParallelWalkNodes);
  if (base == nullptr || !filtered_steps_ || repeats_decided_) return base;
  // Relationships are asked about all over the steps: each step's Filters asked first, on the
  // workers, of every relationship at a node of a level (those the repeats can ask about), so
  // that no worker waits on another to decide one after (once: a relationship a later count
  // asks about anew is decided as it comes, one worker at a time).
  repeats_decided_ = true;
  std::vector<std::uint64_t> nodes;
  for (const auto& level : level_) nodes.insert(nodes.end(), level.begin(), level.end());
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  for (const auto& step : steps_) step->decide_on_pool(nodes, core::kBoth, *base);
  return base;
}

void ChainCounts::list_repeats_on_pool(bool four, bool recording, const core::GraphAccess* base,
                                       std::span<const std::uint64_t> twice1) {
  // The memos' tables made here. The ends of the first steps are asked about at the later
  // positions: answered here first.
  // Only those the walks of the repeats read: the second step's out of a node, the third's into
  // one, the last's out of one.
  sorted_out_[1]->prepare(node_limit_);
  if (k_ > 2) sorted_in_[2]->prepare(node_limit_);
  if (k_ > 3) sorted_out_[3]->prepare(node_limit_);
  // The nodes of the first three levels (two: three steps), ascending: merged where few, else
  // read off a table over the ids.
  std::vector<std::uint64_t> ends;
  const std::size_t top = std::min<std::size_t>(four ? 2 : 1, k_);
  std::size_t listed = 0;
  for (std::size_t l = 0; l <= top; ++l) listed += level_[l].size();
  if (listed * 8 < node_limit_) {
    for (std::size_t l = 0; l <= top; ++l) {
      ends.insert(ends.end(), level_[l].begin(), level_[l].end());
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  } else {
    std::vector<std::uint8_t> in_level(node_limit_, 0);
    for (std::size_t l = 0; l <= top; ++l) {
      for (const std::uint64_t v : level_[l]) in_level[v] = 1;
    }
    for (std::uint64_t v = 0; v < node_limit_; ++v) {
      if (in_level[v] != 0) ends.push_back(v);
    }
  }
  for (std::size_t q = 2; q <= k_; ++q) {
    PositionTest& test = *positions_[q];
    if (test.open()) continue;
    run_walk_chunks(base, ends.size(), walk_chunk_count(ends.size()),
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                      const std::unique_ptr<NamePredicates> own = test.own_filters();
                      for (std::size_t i = begin; i < end; ++i) {
                        (void)test.admits_all_via(ends[i], *base, own.get());
                      }
                    });
  }
  // The lists the steps are looked up in, listed on the pool too: over three steps the second
  // step's from the nodes that may repeat (a path from them there and back reads them).
  if (!four) {
    sorted_out_[1]->list_on_pool(twice1, node_limit_, base);
    return;
  }
  sorted_out_[1]->list_on_pool(level_[1], node_limit_, base);
  sorted_in_[2]->list_on_pool(ends, node_limit_, base);
  if (recording) sorted_out_[3]->list_on_pool(ends, node_limit_, base);
}

void ChainCounts::take_off_gathered(std::vector<std::uint64_t>& gathered, const Values& gather,
                                    Values& out, const core::GraphAccess* base) {
  if (gathered.empty()) return;
  std::sort(gathered.begin(), gathered.end());
  gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
  StepTest& s1 = *steps_[0];
  StepTest& s2 = *steps_[1];
  StepTest& s3 = *steps_[2];
  PositionTest& p1 = *positions_[1];
  PositionTest& p2 = *positions_[2];
  PositionTest& p3 = *positions_[3];
  // Whether n1 may take a self-loop as the second step: false only where its relationships say
  // it has none, or no path of the first step reaches it.
  const auto may_loop = [&](std::uint64_t n1) {
    if (n1 >= node_limit_ || f_[1][n1] == 0) return false;
    return twice_state_.empty() || twice_state_[n1] != kAsked;
  };
  // Of the paths gathered at n3 (r1 = r3), those whose third step arrives over the side of the
  // relationship `t` leaves n3 by, which the last step cannot take straight after: n0 -e- n1 -r2-
  // n2 -e- n3 with e = t's relationship, so that n1 is n3 (r2 goes back to e's far end) or e's
  // far end (r2 a self-loop there), each counted as the walk from the first position counted it.
  const auto arrived_again = [&](std::uint64_t n3, const Transition& t,
                                 const core::GraphAccess* via) {
    const core::EdgeEnds e = ends_of(n3, t);
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o1{}, o3{};
    std::uint64_t sum = 0;
    const std::size_t as3 = s3.orientations(t.rel, e, o3);
    for (std::size_t j = 0; j < as3; ++j) {
      if (o3[j].second != n3) continue;
      const std::uint64_t n2 = o3[j].first;
      const std::size_t as1 = s1.orientations(t.rel, e, o1);
      for (std::size_t i = 0; i < as1; ++i) {
        const std::uint64_t n0 = o1[i].first, n1 = o1[i].second;
        if (n0 >= node_limit_ || f_[0][n0] == 0 || (n1 != n3 && !may_loop(n1))) continue;
        if (!p1.admits(n1) || !p2.admits(n2) || !p3.admits(n3)) continue;
        std::uint64_t r2 = SortedTransitions::reaching(out_neighbours(1, n1, via), n2);
        if (s2.takes(t.rel, e, n1, n2)) --r2;
        if (r2 == 0) continue;
        sum += f_[0][n0] * om(1, n1) * om(2, n2) * om(3, n3) * r2;
      }
    }
    return sum;
  };
  const auto take = [&](std::span<const std::uint64_t> part, const core::GraphAccess* via) {
    std::vector<Transition> buffer;
    each_transition(
        *steps_[3], part, steps_[3]->up(), buffer,
        [&](std::size_t i, const Transition& t) {
          const std::uint64_t n3 = part[i];
          if (f_[4][t.neighbour] == 0) return;
          const std::uint64_t c = om(4, t.neighbour) * (gather[n3] - arrived_again(n3, t, via));
          if (via == nullptr) {
            out[t.neighbour] -= c;
          } else {
            std::atomic_ref<std::uint64_t>(out[t.neighbour])
                .fetch_sub(c, std::memory_order_relaxed);
          }
        },
        via);
  };
  if (base == nullptr) {
    take(gathered, nullptr);
    return;
  }
  // The second step's lists of the gathered nodes made first (the workers read them).
  sorted_out_[1]->list_on_pool(gathered, node_limit_, base);
  run_walk_chunks(base, gathered.size(),
                  walk_chunk_count(std::max(gathered.size(), kParallelWalkNodes)),
                  [&](std::size_t, std::size_t begin, std::size_t end) {
                    take(std::span(gathered).subspan(begin, end - begin), base);
                  });
}

namespace {

// Bit tables over the node ids marking the neighbours of one node's list (in a second part those
// it holds more than once, in a third more than twice), one per worker at a time: made as workers
// ask, handed back empty and kept for the next. A bit per node keeps a table within the first
// cache level for the graphs the walks meet.
class MarkTables {
 public:
  explicit MarkTables(std::uint64_t size) : words_((size + 63) / 64) {}
  std::unique_ptr<std::vector<std::uint64_t>> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<std::vector<std::uint64_t>>(3 * words_, 0);
    std::unique_ptr<std::vector<std::uint64_t>> t = std::move(free_.back());
    free_.pop_back();
    return t;
  }
  void give(std::unique_ptr<std::vector<std::uint64_t>> t) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(t));
  }
  // The bytes of a table.
  std::uint64_t bytes() const { return 3 * words_ * sizeof(std::uint64_t); }
  // The words of each of a table's three parts.
  std::uint64_t words() const { return words_; }

 private:
  const std::uint64_t words_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::vector<std::uint64_t>>> free_;
};

// One node's list of neighbours marked in a table of MarkTables, and the neighbours it holds more
// than once (parallel relationships, a self-loop listed twice) apart, so that the walks between it
// and many other nodes read the others' lists alone; the last node's marks cleared when another
// is marked, and when done.
class MarkedList {
 public:
  explicit MarkedList(MarkTables& tables) : tables_(tables), twice_(tables.words()) {}
  MarkedList(const MarkedList&) = delete;
  MarkedList& operator=(const MarkedList&) = delete;
  ~MarkedList() {
    if (!table_) return;
    clear();
    tables_.give(std::move(table_));
  }
  void mark(std::uint64_t node, std::span<const std::uint64_t> list) {
    if (node == node_) return;
    if (!table_) table_ = tables_.take();
    clear();
    set(list);
    node_ = node;
    list_ = list;
  }
  // The list fill(list) makes, kept here, marked for `node` (where it is not marked yet).
  template <class Fill>
  void mark_made(std::uint64_t node, Fill&& fill) {
    if (node == node_) return;
    if (!table_) table_ = tables_.take();
    clear();
    made_.clear();
    fill(made_);
    set(made_);
    node_ = node;
    list_ = made_;
  }
  // How many times the marked list holds `z`.
  std::uint32_t count(std::uint64_t z) const {
    if (((*table_)[z / 64] >> (z % 64) & 1) == 0) return 0;
    if (((*table_)[twice_ + z / 64] >> (z % 64) & 1) == 0) return 1;
    if (((*table_)[2 * twice_ + z / 64] >> (z % 64) & 1) == 0) return 2;
    return 1 + static_cast<std::uint32_t>(std::count(again_.begin(), again_.end(), z));
  }

 private:
  void set(std::span<const std::uint64_t> list) {
    std::vector<std::uint64_t>& bits = *table_;
    for (const std::uint64_t z : list) {
      std::uint64_t& word = bits[z / 64];
      const std::uint64_t bit = std::uint64_t{1} << (z % 64);
      if ((word & bit) != 0) {
        std::uint64_t& twice = bits[twice_ + z / 64];
        if ((twice & bit) != 0) bits[2 * twice_ + z / 64] |= bit;
        twice |= bit;
        again_.push_back(z);
      }
      word |= bit;
    }
  }
  void clear() {
    for (const std::uint64_t z : list_) (*table_)[z / 64] = 0;
    for (const std::uint64_t z : again_) {
      (*table_)[twice_ + z / 64] = 0;
      (*table_)[2 * twice_ + z / 64] = 0;
    }
    again_.clear();
    list_ = {};
    node_ = ~std::uint64_t{0};
  }
  MarkTables& tables_;
  // Where the table's second third begins, marking the neighbours held more than once (the last
  // third: more than twice): one held once or twice is told apart without reading again_.
  const std::uint64_t twice_;
  std::unique_ptr<std::vector<std::uint64_t>> table_;
  std::uint64_t node_ = ~std::uint64_t{0};
  std::span<const std::uint64_t> list_;
  std::vector<std::uint64_t> again_;  // the list's entries past each neighbour's first
  std::vector<std::uint64_t> made_;   // the list of mark_made
};

// A second step's list from n1 longer than this and than the third step's list into n0 is the
// one counted in a table for the walks between them (the shorter one read against it), walked
// back from n1: a node of many relationships is read once, not once per neighbour.
constexpr std::size_t kLongList = 32;

}  // namespace

// The paths the level tables count that take one relationship twice, two or three steps apart,
// taken off the paths through each node at `p` (`out`, per node id). Within paths taking no
// relationship twice in a row: r1 = r3, r2 = r4 and r1 = r4, the first two together counted
// back once (r1 = r3 with r1 = r4 or r2 = r4 with r1 = r4 would take one twice in a row).
void ChainCounts::take_off_repeats(std::size_t p, Values& out) {
  if (!chain_.apart || k_ < 3) return;
  const bool four = k_ == 4;
  // The middle of r1 = r4 counted by pairs, unless its node is the one asked about or weighs.
  const bool walks_count = p != 2 && !multiplied(2) && !(recording_ != nullptr && grouped_at_ == 2);
  // r1 = r4 = e with the last free: its nodes' paths gathered, then walked on with the last step.
  Values gather, lead;
  const bool recording = recording_ != nullptr;
  if (four && p == 4 && !recording) table(gather, node_limit_);
  if (four && p == 0 && !recording) table(lead, node_limit_);
  // Walked on the pool's workers where the first steps are many and every change goes to a
  // table: the changes are added atomically (integers, in any order), each worker lists the
  // nodes it gathers or leads, and the memos and kept answers are shared.
  // A repeat two steps on (r1 = r3 or r2 = r4, e = r1 or r2) goes back over e, or over a
  // self-loop, from e's far end: only from a node with a self-loop, or with two relationships to
  // one neighbour the steps take there and back, which are few. The first steps are walked for
  // r1 = r4 alone (over four steps); those arriving at those nodes otherwise, back from them.
  const core::Direction d2 = steps_[1]->direction, d3 = steps_[2]->direction;
  const std::uint32_t lists =
      twice_lists(d2, d3) | (four ? twice_lists(d3, steps_[3]->direction) : 0u);
  const std::vector<std::uint64_t> twice1 = repeat_nodes(1, d2, d3, lists);
  const std::vector<std::uint64_t> twice2 =
      four ? repeat_nodes(2, d3, steps_[3]->direction, lists) : std::vector<std::uint64_t>{};
  // At least the number of relationships a step going `dir` takes from v to u (a self-loop
  // once).
  // (`from_u`: read off u's entries where they say as much, u's being at hand.)
  const auto between = [&](std::uint64_t v, std::uint64_t u, core::Direction dir,
                           bool from_u = false) -> std::uint64_t {
    if (v >= node_limit_ || twice_state_[v] == 0) return ~std::uint64_t{0};
    if (from_u && u != v && twice_lists_ == 3 && u < node_limit_ && twice_state_[u] != 0) {
      // Both sides read: u's relationships coming in from v are v's going out to it.
      const Twice* w = twice_of(u, v);
      if (w == nullptr) return 1;
      if (dir == core::kOutgoing) return w->in;
      return dir == core::kIncoming ? w->out : w->out + w->in;
    }
    if (const Twice* w = twice_of(v, u); w != nullptr) {
      // A self-loop is met once on each side read.
      if (u == v) return std::max(w->out, w->in);
      if (dir == core::kOutgoing) return w->out;
      return dir == core::kIncoming ? w->in : w->out + w->in;
    }
    // Met once at most: the relationship the path took there, or none for a self-loop.
    return u == v ? 0 : 1;
  };
  // Over four steps, the nodes of twice1 per node id.
  std::vector<std::uint8_t> closes(four ? node_limit_ : 0, 0);
  // Per node n1 met back at itself two steps on: the pairs of the second and third steps from
  // it straight back, but those taking one relationship for both (kUncounted: not counted yet;
  // any worker may count one, all count the same).
  constexpr std::uint64_t kUncounted = ~std::uint64_t{0};
  std::vector<std::uint64_t> closed_walks(four ? node_limit_ : 0, kUncounted);
  const auto closed = [&](std::uint64_t n1, const core::GraphAccess* via) {
    std::atomic_ref<std::uint64_t> kept(closed_walks[n1]);
    std::uint64_t n = kept.load(std::memory_order_relaxed);
    if (n == kUncounted) {
      n = two_walks(n1, n1, via) - returns(n1, via);
      kept.store(n, std::memory_order_relaxed);
    }
    return n;
  };
  for (const std::uint64_t v : twice1) {
    if (four) closes[v] = 1;
  }
  eval::MemoryCharge closes_held;
  closes_held.add(closes.size() + closed_walks.size() * sizeof(std::uint64_t));
  const core::GraphAccess* base =
      repeats_pool_view(four ? level_[0].size() + twice2.size() : twice1.size());
  const bool pooled = base != nullptr;
  const auto change = [pooled](std::uint64_t& slot, std::uint64_t w, bool add) {
    if (pooled) {
      std::atomic_ref<std::uint64_t> a(slot);
      if (add) {
        a.fetch_add(w, std::memory_order_relaxed);
      } else {
        a.fetch_sub(w, std::memory_order_relaxed);
      }
    } else {
      slot = add ? slot + w : slot - w;
    }
  };
  // Whether the table's entry was empty before the add.
  const auto first_add = [pooled](std::uint64_t& slot, std::uint64_t w) {
    if (!pooled) {
      const bool was = slot == 0;
      slot += w;
      return was;
    }
    return std::atomic_ref<std::uint64_t>(slot).fetch_add(w, std::memory_order_relaxed) == 0;
  };
  std::vector<std::uint64_t> gathered, led;
  const auto at_p = [&](std::initializer_list<std::uint64_t> nodes, std::uint64_t w, bool add) {
    if (recording_ != nullptr) {
      const std::uint32_t g =
          group_index_[*(nodes.begin() + static_cast<std::ptrdiff_t>(grouped_at_))];
      if (g == kNoGroup) return;
      for (std::size_t i = 0; i < recording_at_.size(); ++i) {
        const std::uint64_t node = *(nodes.begin() + static_cast<std::ptrdiff_t>(recording_at_[i]));
        const std::uint64_t at = (i * recording_width_ + g) * node_limit_ + node;
        change(recording_table_ != nullptr ? (*recording_table_)[at] : (*recording_)[at], w, add);
      }
      return;
    }
    change(out[*(nodes.begin() + static_cast<std::ptrdiff_t>(p))], w, add);
  };
  StepTest& s1 = *steps_[0];
  StepTest& s2 = *steps_[1];
  StepTest& s3 = *steps_[2];
  PositionTest& p1 = *positions_[1];
  PositionTest& p2 = *positions_[2];
  PositionTest& p3 = *positions_[2 + 1];
  // The walks n1 -r2- z -r3- n0 between a first step's ends, counted against a table of one
  // end's list (`marks`): n0's where the walk goes from level 0 (kFromFirst), n1's where it goes
  // back from the nodes of long second-step lists (kFromLong); each pair counted by the walk its
  // lists' lengths give it to (none from the other). Where the first steps are walked back from
  // every level-1 node (kFromSecond), n1's list counts every pair.
  enum Marking { kFromFirst, kFromLong, kFromSecond };
  MarkTables tables(node_limit_);
  const auto marked_walks = [&](std::uint64_t n1, std::uint64_t n0, MarkedList& marks, Marking how,
                                const core::GraphAccess* via) -> std::optional<std::uint64_t> {
    const std::span<const std::uint64_t> a = out_neighbours(1, n1, via);
    const std::span<const std::uint64_t> b = in_neighbours(2, n0, via);
    const bool from_long = how != kFromFirst;
    if (how != kFromSecond && (a.size() > kLongList && a.size() > b.size()) != from_long) {
      return std::nullopt;
    }
    const std::span<const std::uint64_t> probed = from_long ? b : a;
    if (from_long) {
      marks.mark(n1, a);
    } else {
      marks.mark(n0, b);
    }
    PositionTest& middle = *positions_[2];
    std::uint64_t sum = 0;
    for (const std::uint64_t z : probed) {
      const std::uint32_t c = marks.count(z);
      if (c != 0 && middle.admits(z)) sum += c;
    }
    return sum;
  };
  // r1 = r4 (kFromLong: only the paths back at n0 over walks that n1's list counts).
  const auto first_and_last = [&](std::uint64_t n0, const Transition& t,
                                  const core::GraphAccess* via, MarkedList* marks, Marking how) {
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o1{}, o2{};
    const std::uint64_t n1 = t.neighbour;
    const std::uint64_t w0 = f_[0][n0] * om(1, n1);
    const core::EdgeEnds e = ends_of(n0, t);
    // r1 = r4: n0 -e- n1 -r2- n2 -r3- n3 -e- n4.
    const std::size_t n14 = steps_[3]->orientations(t.rel, e, o1);
    for (std::size_t a = 0; a < n14; ++a) {
      const std::uint64_t n3 = o1[a].first, n4 = o1[a].second;
      // Back at n1 two steps on: over a self-loop or two relationships to one neighbour the
      // second and third steps take there and back.
      if (n3 == n1 && (how == kFromLong || closes[n1] == 0)) continue;
      if (!p3.admits(n3) || !positions_[4]->admits(n4)) continue;
      const std::uint64_t w1 = w0 * om(3, n3) * om(4, n4);
      if (walks_count) {
        // The pairs (r2, r3) over any middle node, less those taking e, and those taking one
        // relationship for both (each pair taking e for both was left out twice).
        std::uint64_t pairs = 0;
        if (n3 == n1) {
          pairs = closed(n1, via);
        } else if (marks == nullptr) {
          pairs = two_walks(n1, n3, via);
        } else if (const auto walks = marked_walks(n1, n3, *marks, how, via)) {
          pairs = *walks;
        } else {
          continue;  // counted in the other walk
        }
        const std::span<const std::uint64_t> in3 = in_neighbours(2, n3, via);
        const std::size_t as2 = s2.orientations(t.rel, e, o2);
        for (std::size_t c = 0; c < as2; ++c) {
          if (o2[c].first != n1 || !p2.admits(o2[c].second)) continue;
          const std::uint64_t z = o2[c].second;
          pairs -= SortedTransitions::reaching(in3, z);
          if (s3.takes(t.rel, e, z, n3)) pairs += 2;
        }
        std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o3{};
        const std::size_t as3 = s3.orientations(t.rel, e, o3);
        for (std::size_t c = 0; c < as3; ++c) {
          if (o3[c].second != n3 || !p2.admits(o3[c].first)) continue;
          pairs -= SortedTransitions::reaching(out_neighbours(1, n1, via), o3[c].first);
        }
        if (pairs != 0) at_p({n0, n1, 0, n3, n4}, w1 * pairs, false);
        continue;
      }
      // Both lists sorted by the middle node: the third step's count to each met once.
      const std::span<const Transition> in3 = into(2, n3, via);
      std::size_t at3 = 0;
      std::uint64_t last = ~std::uint64_t{0}, run = 0;
      for (const Transition& u : sorted_out(1, n1, via)) {
        const std::uint64_t n2 = u.neighbour;
        if (n2 != last) {
          last = n2;
          while (at3 < in3.size() && in3[at3].neighbour < n2) ++at3;
          run = 0;
          while (at3 + run < in3.size() && in3[at3 + run].neighbour == n2) ++run;
        }
        if (run == 0 || u.rel == t.rel || !p2.admits(n2)) continue;
        std::uint64_t r3 = run;
        if (s3.takes(t.rel, e, n2, n3)) --r3;
        if (s3.takes(u.rel, ends_of(n1, u), n2, n3)) --r3;
        if (r3 == 0) continue;
        at_p({n0, n1, n2, n3, n4}, w1 * om(2, n2) * r3, false);
      }
    }
  };
  // The first step's transitions (r1 = e) from level 0: r1 = r3, r1 = r4, and both r1 = r3 and
  // r2 = r4. `via`: the view a worker reads through, `gathered_here` its list, `marks` its table
  // for the walks of r1 = r4 (none: counted by two_walks).
  const auto from_first = [&](std::uint64_t n0, const Transition& t, const core::GraphAccess* via,
                              std::vector<std::uint64_t>& gathered_here, MarkedList* marks,
                              Marking how) {
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o1{}, o2{};
    const std::uint64_t n1 = t.neighbour;
    if (!p1.admits(n1)) return;
    const std::uint64_t w0 = f_[0][n0] * om(1, n1);
    const core::EdgeEnds e = ends_of(n0, t);
    // r1 = r3: n0 -e- n1 -r2- n2 -e- n3. Over four steps n1's second steps are at hand (r1 = r4
    // reads them): r2 counted there, without asking n1's relationships first.
    const std::size_t n13 = s3.orientations(t.rel, e, o1);
    for (std::size_t a = 0; a < n13; ++a) {
      const std::uint64_t n2 = o1[a].first, n3 = o1[a].second;
      // r2 from n1 to n2 besides e: only where they have other relationships.
      const bool e_again = s2.takes(t.rel, e, n1, n2);
      if (!four && between(n1, n2, s2.direction) <= (e_again ? 1u : 0u)) continue;
      if (!p2.admits(n2) || !p3.admits(n3)) continue;
      std::uint64_t r2 = SortedTransitions::reaching(out_neighbours(1, n1, via), n2);
      if (e_again) --r2;
      if (r2 == 0) continue;
      const std::uint64_t w = w0 * om(2, n2) * om(3, n3) * r2;
      if (!four) {
        at_p({n0, n1, n2, n3}, w, false);
        continue;
      }
      const std::size_t s = side(n3, e);
      if (recording && (p == 4 || grouped_at_ == 4)) {
        // The last step named.
        for (const Transition& u : sorted_out(3, n3, via)) {
          if (f_[4][u.neighbour] == 0 || 2 * u.rel + u.leave == 2 * t.rel + s) continue;
          at_p({n0, n1, n2, n3, u.neighbour}, w * om(4, u.neighbour), false);
        }
      } else if (p == 4) {
        if (first_add(gather[n3], w)) gathered_here.push_back(n3);
      } else {
        at_p({n0, n1, n2, n3, 0},
             w * (b_[3][n3] - onward(3, n3, n2, t.rel, t.type, static_cast<std::uint32_t>(s),
                                     static_cast<std::uint32_t>(side(n2, e)))),
             false);
      }
      // r1 = r3 and r2 = r4 = e2: n0 -e- n1 -e2- n2 -e- n3 -e2- n4.
      const std::span<const Transition> out1 = sorted_out(1, n1, via);
      const std::span<const std::uint64_t> to1 = out_neighbours(1, n1, via);
      for (auto at =
               static_cast<std::size_t>(std::lower_bound(to1.begin(), to1.end(), n2) - to1.begin());
           at < out1.size() && out1[at].neighbour == n2; ++at) {
        const Transition& u = out1[at];
        if (u.rel == t.rel) continue;
        const core::EdgeEnds e2 = ends_of(n1, u);
        const std::size_t n24 = steps_[3]->orientations(u.rel, e2, o2);
        for (std::size_t c = 0; c < n24; ++c) {
          if (o2[c].first != n3 || !positions_[4]->admits(o2[c].second)) continue;
          const std::uint64_t n4 = o2[c].second;
          at_p({n0, n1, n2, n3, n4}, w0 * om(2, n2) * om(3, n3) * om(4, n4), true);
        }
      }
    }
    if (!four) return;
    first_and_last(n0, t, via, marks, how);
  };
  // r2 = r4 = e: n0 -r1- n1 -e- n2 -r3- n3 -e- n4, the first step's paths into n1 not over e.
  const auto from_second = [&](std::uint64_t n1, const Transition& t, const core::GraphAccess* via,
                               std::vector<std::uint64_t>& led_here, std::vector<Transition>& back,
                               MarkedList& marks) {
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o1{};
    {
      const std::uint64_t n2 = t.neighbour;
      if (!p2.admits(n2)) return;
      const core::EdgeEnds e = ends_of(n1, t);
      const std::size_t n24 = steps_[3]->orientations(t.rel, e, o1);
      for (std::size_t a = 0; a < n24; ++a) {
        const std::uint64_t n3 = o1[a].first, n4 = o1[a].second;
        const bool e_again = s3.takes(t.rel, e, n2, n3);
        if (between(n2, n3, s3.direction) <= (e_again ? 1u : 0u)) continue;
        if (!p3.admits(n3) || !positions_[4]->admits(n4)) continue;
        // The third step's relationships from n2 to n3, off n2's own list (the walk goes back
        // from n2, so that list is read once for all of n2's second steps).
        marks.mark_made(n2, [&](std::vector<std::uint64_t>& to) {
          s3.list(std::span<const std::uint64_t>(&n2, 1), s3.up(), back, via);
          for (const Transition& u : back) to.push_back(u.neighbour);
        });
        std::uint64_t r3 = marks.count(n3);
        if (r3 == 0) continue;
        if (e_again) --r3;
        if (r3 == 0) continue;
        const std::uint64_t rest = r3 * om(2, n2) * om(3, n3) * om(4, n4);
        if (recording && (p == 0 || grouped_at_ == 0)) {
          // The first step named: back from n1, not over e's side of it.
          const std::uint64_t one[1] = {n1};
          each_transition(
              s1, std::span<const std::uint64_t>(one, 1), s1.down(), back,
              [&](std::size_t, const Transition& u) {
                if (f_[0][u.neighbour] == 0 || 2 * u.rel + u.leave == 2 * t.rel + t.leave) {
                  return;
                }
                at_p({u.neighbour, n1, n2, n3, n4}, f_[0][u.neighbour] * om(1, n1) * rest, false);
              },
              via);
        } else if (p == 0) {
          if (first_add(lead[n1], om(1, n1) * rest)) led_here.push_back(n1);
        } else {
          const std::uint64_t prefix = f_[1][n1] - om(1, n1) * arrived_over(1, n1, t);
          at_p({0, n1, n2, n3, n4}, prefix * rest, false);
        }
      }
    }
  };
  // Step s's transitions from level s: all of them, or (`ends`) those arriving at `ends`,
  // walked back from them; each(node of level s, transition from it, the walk's list, buffer).
  const auto walk = [&](std::size_t s, const std::vector<std::uint64_t>* ends,
                        std::vector<std::uint64_t>& joined, auto&& each) {
    StepTest& step = *steps_[s];
    const std::vector<std::uint64_t>& nodes = ends != nullptr ? *ends : level_[s];
    const core::Direction dir = ends != nullptr ? step.down() : step.up();
    const Values& below = f_[s];
    const auto part_walk = [&](std::span<const std::uint64_t> part,
                               std::vector<std::uint64_t>& list, const core::GraphAccess* via) {
      std::vector<Transition> buffer, back;
      MarkedList marks(tables);
      each_transition_asked_last(
          step, part, dir, buffer,
          [&](std::size_t i, const Transition& t, auto&& admitted) {
            if (ends == nullptr) {
              if (admitted()) each(part[i], t, list, back, marks);
              return;
            }
            // Turned round: from the node of level s to the end, which meets it twice.
            if (t.neighbour >= node_limit_ || below[t.neighbour] == 0) return;
            if (!may_repeat(part[i], t.neighbour, steps_[s + 1]->direction,
                            steps_[s + 2]->direction) ||
                !admitted()) {
              return;
            }
            const Transition to{0, t.arrive, t.leave, t.type, t.rel, part[i]};
            each(t.neighbour, to, list, back, marks);
          },
          via);
    };
    if (!pooled) return part_walk(nodes, joined, nullptr);
    // The nodes each worker gathers or leads joined after.
    const std::size_t chunks = walk_chunk_count(std::max(nodes.size(), kParallelWalkNodes));
    std::vector<std::vector<std::uint64_t>> lists(chunks);
    run_walk_chunks(base, nodes.size(), chunks,
                    [&](std::size_t c, std::size_t begin, std::size_t end) {
                      part_walk(std::span(nodes).subspan(begin, end - begin), lists[c], base);
                    });
    for (const auto& l : lists) joined.insert(joined.end(), l.begin(), l.end());
  };
  if (pooled) list_repeats_on_pool(four, recording, base, twice1);
  eval::MemoryCharge marks_held;
  if (four) {
    const auto workers = static_cast<std::uint64_t>(
        pooled ? std::max(1, tbb::this_task_arena::max_concurrency()) : 1);
    marks_held.add(workers * tables.bytes());
  }
  // Over four steps the first steps are walked back from the level-1 nodes where those are not
  // many more than level 0's: each node's own lists are then read once for all its first steps,
  // not once per step at random (the steps from nodes out of level 0 cost a look at its table).
  const bool by_second = four && level_[1].size() <= 2 * level_[0].size();
  if (by_second) {
    const std::vector<std::uint64_t>& ones = level_[1];
    const auto part_walk = [&](std::span<const std::uint64_t> part,
                               std::vector<std::uint64_t>& list, const core::GraphAccess* via) {
      MarkedList marks(tables);
      std::vector<Transition> buffer;
      const auto each = [&](std::uint64_t n1, const Transition& t) {
        const Transition to{0, t.arrive, t.leave, t.type, t.rel, n1};
        from_first(t.neighbour, to, via, list, walks_count ? &marks : nullptr, kFromSecond);
      };
      if (s1.filtered()) {
        // The relationships' Filters asked only of those from level 0.
        each_transition_asked_last(
            s1, part, s1.down(), buffer,
            [&](std::size_t i, const Transition& t, auto&& admitted) {
              const std::uint64_t n0 = t.neighbour;
              if (n0 >= node_limit_ || f_[0][n0] == 0 || !admitted()) return;
              each(part[i], t);
            },
            via);
        return;
      }
      // The first steps' far ends lie anywhere in memory: their entries in the level table and
      // in the third step's lists are asked for a few steps ahead of the walk reaching them.
      constexpr std::size_t kAhead = 8;
      SortedTransitions& in3 = *sorted_in_[2];
      std::uint32_t pulled = 0;
      for (std::size_t from = 0; from < part.size(); from += kBatch) {
        const std::size_t n = std::min(kBatch, part.size() - from);
        s1.list(part.subspan(from, n), s1.down(), buffer, via);
        for (std::size_t k = 0; k < buffer.size(); ++k) {
          if (k + 2 * kAhead < buffer.size()) {
            const std::uint64_t later = buffer[k + 2 * kAhead].neighbour;
            if (later < node_limit_) __builtin_prefetch(&f_[0][later]);
            in3.prefetch_entry(later);
          }
          if (k + kAhead < buffer.size()) in3.prefetch_neighbours(buffer[k + kAhead].neighbour);
          if ((++pulled & 4095) == 0) eval::check_query_limits();
          const Transition& t = buffer[k];
          if (t.neighbour >= node_limit_ || f_[0][t.neighbour] == 0) continue;
          each(part[from + t.at], t);
        }
      }
      eval::check_query_limits();
    };
    if (!pooled) {
      part_walk(ones, gathered, nullptr);
    } else {
      const std::size_t chunks = walk_chunk_count(std::max(ones.size(), kParallelWalkNodes));
      std::vector<std::vector<std::uint64_t>> lists(chunks);
      run_walk_chunks(base, ones.size(), chunks,
                      [&](std::size_t c, std::size_t begin, std::size_t end) {
                        part_walk(std::span(ones).subspan(begin, end - begin), lists[c], base);
                      });
      for (const auto& l : lists) gathered.insert(gathered.end(), l.begin(), l.end());
    }
  } else {
    walk(0, four ? nullptr : &twice1, gathered,
         [&](std::uint64_t n0, const Transition& t, std::vector<std::uint64_t>& here,
             std::vector<Transition>&, MarkedList& marks) {
           from_first(n0, t, base, here, four && walks_count ? &marks : nullptr, kFromFirst);
         });
  }
  if (four && walks_count && !by_second) {
    // The walks between the ends of first steps into nodes whose second step's list is long:
    // walked back from those nodes, their lists counted once each.
    std::vector<std::uint64_t> long_lists;
    for (const std::uint64_t n1 : level_[1]) {
      if (p1.admits(n1) && out_neighbours(1, n1, base).size() > kLongList) {
        long_lists.push_back(n1);
      }
    }
    const auto from_long = [&](std::span<const std::uint64_t> part, const core::GraphAccess* via) {
      MarkedList marks(tables);
      std::vector<Transition> buffer;
      // The relationships' Filters asked only of those from level 0.
      each_transition_asked_last(
          s1, part, s1.down(), buffer,
          [&](std::size_t i, const Transition& t, auto&& admitted) {
            const std::uint64_t n0 = t.neighbour;
            if (n0 >= node_limit_ || f_[0][n0] == 0 || !admitted()) return;
            const Transition to{0, t.arrive, t.leave, t.type, t.rel, part[i]};
            first_and_last(n0, to, via, &marks, kFromLong);
          },
          via);
    };
    if (!pooled) {
      from_long(long_lists, nullptr);
    } else {
      run_walk_chunks(base, long_lists.size(),
                      walk_chunk_count(std::max(long_lists.size() * 1024, kParallelWalkNodes)),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        from_long(std::span(long_lists).subspan(begin, end - begin), base);
                      });
    }
  }
  if (four) {
    walk(1, &twice2, led,
         [&](std::uint64_t n1, const Transition& t, std::vector<std::uint64_t>& here,
             std::vector<Transition>& back,
             MarkedList& marks) { from_second(n1, t, base, here, back, marks); });
  }
  take_off_gathered(gathered, gather, out, base);
  if (!led.empty()) {
    // The paths led from n1 (r2 = r4) walked back with the first step, less those leaving n1
    // over the side of the relationship the first step arrives by, which it cannot take straight
    // after: n1 -e- n2 -r3- n3 -e- n4 with e that relationship, each counted as the walk back
    // from the level-2 nodes that may repeat counted it.
    std::sort(led.begin(), led.end());
    led.erase(std::unique(led.begin(), led.end()), led.end());
    StepTest& s4 = *steps_[3];
    const auto left_again = [&](std::uint64_t n1, const Transition& u,
                                const core::GraphAccess* via) {
      const core::EdgeEnds e = ends_of(n1, u);
      std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o2{}, o4{};
      std::uint64_t sum = 0;
      const std::size_t as2 = s2.orientations(u.rel, e, o2);
      for (std::size_t i = 0; i < as2; ++i) {
        if (o2[i].first != n1) continue;
        const std::uint64_t n2 = o2[i].second;
        if (n2 >= node_limit_ || f_[2][n2] == 0 || !may_repeat_from(n2, n1, d3, s4.direction)) {
          continue;
        }
        if (!p2.admits(n2)) continue;
        const std::size_t as4 = s4.orientations(u.rel, e, o4);
        for (std::size_t a = 0; a < as4; ++a) {
          const std::uint64_t n3 = o4[a].first, n4 = o4[a].second;
          const bool e_again = s3.takes(u.rel, e, n2, n3);
          if (between(n2, n3, s3.direction, true) <= (e_again ? 1u : 0u)) continue;
          if (!p3.admits(n3) || !positions_[4]->admits(n4)) continue;
          std::uint64_t r3 = SortedTransitions::reaching(in_neighbours(2, n3, via), n2);
          if (e_again && r3 != 0) --r3;
          if (r3 == 0) continue;
          sum += om(1, n1) * r3 * om(2, n2) * om(3, n3) * om(4, n4);
        }
      }
      return sum;
    };
    const auto take = [&](std::span<const std::uint64_t> part, const core::GraphAccess* via) {
      std::vector<Transition> buffer;
      each_transition(
          s1, part, s1.down(), buffer,
          [&](std::size_t i, const Transition& u) {
            const std::uint64_t n1 = part[i], n0 = u.neighbour;
            if (f_[0][n0] == 0) return;
            change(out[n0], om(0, n0) * (lead[n1] - left_again(n1, u, via)), false);
          },
          via);
    };
    if (!pooled) {
      take(led, nullptr);
    } else {
      run_walk_chunks(base, led.size(), walk_chunk_count(std::max(led.size(), kParallelWalkNodes)),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        take(std::span(led).subspan(begin, end - begin), base);
                      });
    }
  }
  for (const Values* t : {&gather, &lead}) {
    held_.sub(t->size() * sizeof(std::uint64_t));
  }
}

// The most entries the table of the repeats' changes per group takes.
constexpr std::uint64_t kMostRecordedEntries = std::uint64_t{1} << 20;

const ChainCounts::GroupRepeats& ChainCounts::repeats_of_groups(std::size_t p) {
  const std::size_t one[1] = {p};
  count_repeats_of_groups(one);
  for (const GroupRepeats& r : group_repeats_) {
    if (r.p == p && r.multiply == multiply_) return r;
  }
  throw CypherError::runtime("internal error: a folded chain's repeats were not counted");
}

void ChainCounts::count_repeats_of_groups(std::span<const std::size_t> ps) {
  std::vector<std::size_t> missing;
  for (const std::size_t p : ps) {
    const bool kept =
        std::any_of(group_repeats_.begin(), group_repeats_.end(),
                    [&](const GroupRepeats& r) { return r.p == p && r.multiply == multiply_; });
    if (!kept && std::find(missing.begin(), missing.end(), p) == missing.end()) {
      missing.push_back(p);
    }
  }
  if (missing.empty()) return;
  // Counted over every group at once, the restriction lifted for the while.
  PositionTest& grouped = *positions_[grouped_at_];
  const std::vector<std::uint8_t>* only = grouped.restriction();
  if (only != nullptr) {
    grouped.restrict(nullptr);
    valid_below_ = std::min(valid_below_, grouped_at_);
  }
  forward();
  // The paths on from the fourth position, for the repeats naming neither end.
  Values unused;
  if (k_ == 4) backward(3, kNoPosition, unused);
  std::uint64_t width = 0;
  for (const auto& [node, g] : *repeat_groups_) width = std::max<std::uint64_t>(width, g + 1);
  // The positions walked alike together, as many as their table takes (where one fits).
  const std::size_t most_together = static_cast<std::size_t>(std::max<std::uint64_t>(
      1, kMostRecordedEntries / std::max<std::uint64_t>(1, width * node_limit_)));
  while (!missing.empty()) {
    std::vector<std::size_t> together, rest;
    for (const std::size_t q : missing) {
      const bool joins =
          together.size() < most_together && repeats_walked_alike(missing.front(), q);
      (joins ? together : rest).push_back(q);
    }
    missing.swap(rest);
    std::unordered_map<std::uint64_t, std::uint64_t> changes;
    Values dense;
    const std::uint64_t span = width * node_limit_;  // the keys of one position
    if (together.size() * span <= kMostRecordedEntries) {
      table(dense, together.size() * span);
      recording_table_ = &dense;
    }
    recording_ = &changes;
    recording_at_ = together;
    recording_width_ = width;
    take_off_repeats(together.front(), unused);
    recording_ = nullptr;
    recording_table_ = nullptr;
    recording_at_.clear();
    std::vector<GroupRepeats> made;
    for (const std::size_t q : together) made.push_back({q, multiply_, {}});
    const auto note = [&](std::uint64_t key, std::uint64_t d) {
      if (d == 0) return;
      GroupRepeats& r = made[key / span];
      const std::size_t g = key % span / node_limit_;
      if (r.by_group.size() <= g) r.by_group.resize(g + 1);
      r.by_group[g].emplace_back(key % node_limit_, d);
    };
    // The table read position by position and group by group, in the order of its keys.
    for (std::size_t i = 0; i < made.size() && !dense.empty(); ++i) {
      GroupRepeats& r = made[i];
      for (std::uint64_t g = 0; g < width; ++g) {
        const std::uint64_t* row = &dense[(i * width + g) * node_limit_];
        for (std::uint64_t v = 0; v < node_limit_; ++v) {
          if (row[v] == 0) continue;
          if (r.by_group.size() <= g) r.by_group.resize(g + 1);
          r.by_group[g].emplace_back(v, row[v]);
        }
      }
    }
    for (const auto& [key, d] : changes) note(key, d);
    held_.sub(dense.size() * sizeof(std::uint64_t));
    held_.add(changes.size() * 16);
    for (GroupRepeats& r : made) group_repeats_.push_back(std::move(r));
  }
  if (only != nullptr) {
    grouped.restrict(only);
    valid_below_ = std::min(valid_below_, grouped_at_);
  }
}

}  // namespace lumivale::cypher::operators::folded
