// Products, hash joins and optional expansions.
#include "cypher/planner/row_seed_leaves.h"
#include "cypher/operators/join_operators.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <span>

#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/load_csv.h"

namespace lumivale::cypher::operators {
namespace {

std::vector<frame::Row> drain_plan(const planner::LogicalPlan& plan, const core::GraphAccess& graph,
                                   const frame::FrameLayout& layout) {
  OperatorPtr op = build_operator(plan);
  return drain_operator(*op, graph, layout);
}

// Every remaining row of `op` in order, charged to `charge`, testing the deadline and the memory
// limit every 4,096 rows.
std::vector<frame::Row> drain_charged(PhysicalOperator& op, const core::GraphAccess& graph,
                                      const frame::FrameLayout& layout,
                                      eval::MemoryCharge& charge) {
  constexpr std::size_t kBlock = 1024;
  std::vector<frame::Row> rows;
  std::size_t tested = 0;
  while (true) {
    const std::size_t before = rows.size();
    const bool ended = op.next_block(graph, layout, rows, kBlock) < kBlock;
    for (std::size_t i = before; i < rows.size(); ++i) charge.add(eval::row_bytes(rows[i]));
    if (ended) return rows;
    if (rows.size() - tested >= 4096) {
      tested = rows.size();
      eval::check_query_limits();
    }
  }
}

// Pulls and drops every remaining row of `op`, testing the limits as a drain does: it meets the
// errors a drain would meet without holding the rows.
void discard_rest(PhysicalOperator& op, const core::GraphAccess& graph,
                  const frame::FrameLayout& layout) {
  constexpr std::size_t kBlock = 1024;
  std::vector<frame::Row> rows;
  std::size_t untested = 0;
  while (true) {
    rows.clear();
    if (op.next_block(graph, layout, rows, kBlock) < kBlock) return;
    untested += kBlock;
    if (untested >= 4096) {
      untested = 0;
      eval::check_query_limits();
    }
  }
}

// Whether `=` can never be true for the value: it is null, NaN or a byte array, or holds one at
// any depth.
// Grouping keys call such values equal (one NaN group), the join's equality does not.
bool never_equal(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Bytes:
      return true;
    case ValueKind::Float:
      return std::isnan(v.as_float());
    case ValueKind::List:
      return std::any_of(v.as_list().begin(), v.as_list().end(), never_equal);
    case ValueKind::Map:
      return std::any_of(v.as_map().begin(), v.as_map().end(),
                         [](const auto& entry) { return never_equal(entry.second); });
    default:
      return false;
  }
}

// Replaces the plan's empty-row leaves by seeded-row leaves and collects them; the plans of nested
// optional matches are left alone, as they are seeded with their own rows when they run.
void collect_seed_leaves(planner::LogicalPlan& plan, std::vector<planner::SeededRows*>& leaves) {
  planner::for_each_row_seed_leaf(plan, [&](planner::LogicalPlan& leaf) {
    leaf = planner::LogicalPlan(planner::SeededRows{});
    leaves.push_back(leaf.as<planner::SeededRows>());
  });
}

}  // namespace

SeededPlan::SeededPlan(const planner::LogicalPlan& plan) : copy_{plan} {
  collect_seed_leaves(plan_, leaves_);
}

std::vector<frame::Row> SeededPlan::run(const frame::Row& row, const core::GraphAccess& graph,
                                        const frame::FrameLayout& layout, std::size_t max_rows) {
  const CsvRowContextOff body_rows;
  for (planner::SeededRows* leaf : leaves_) {
    leaf->rows.clear();
    leaf->rows.push_back(frame::clone_row(row.slots()));
  }
  if (max_rows == kAllRows) return drain_plan(plan_, graph, layout);
  OperatorPtr op = build_operator(plan_);
  op->set_limit_hint(max_rows);
  std::vector<frame::Row> out;
  while (out.size() < max_rows) {
    std::optional<frame::Row> next = op->next(graph, layout);
    if (!next) break;
    out.push_back(std::move(*next));
  }
  return out;
}

OptionalExpandOperator::OptionalExpandOperator(const planner::OptionalExpand& plan) : plan_(plan) {}
OptionalExpandOperator::~OptionalExpandOperator() = default;

std::vector<frame::Row> OptionalExpandOperator::compute_rows(const core::GraphAccess& graph,
                                                             const frame::FrameLayout& layout) {
  if (!inner_) {
    input_ = build_operator(*plan_.input);
    inner_ = std::make_unique<SeededPlan>(*plan_.inner);
  }
  std::vector<frame::Row> out;
  while (out.size() < kBatchRows) {
    if (position_ == pending_.size()) {
      pending_.clear();
      position_ = 0;
      pending_charge_.reset();
      if (input_ended_) break;
      const std::size_t got = input_->next_block(graph, layout, pending_, kInputBlock);
      if (got < kInputBlock) {
        input_ended_ = true;
        input_.reset();
      }
      for (const frame::Row& row : pending_) pending_charge_.add(eval::row_bytes(row));
      if (pending_.empty()) break;
    }
    frame::Row& row = pending_[position_++];
    std::vector<frame::Row> found = inner_->run(row, graph, layout);
    if (found.empty()) {
      out.push_back(std::move(row));
    } else {
      for (frame::Row& r : found) out.push_back(std::move(r));
    }
    if (++processed_ % 4096 == 0) eval::check_query_limits();
  }
  return out;
}

frame::Row overlay_rows(const frame::Row& base, const frame::Row& over) {
  frame::Row out = frame::clone_row(base.slots());
  for (std::size_t i = 0; i < over.size() && i < out.size(); ++i) {
    if (!over[i].is_null()) out[i] = over[i].clone();
  }
  return out;
}

bool CartesianProductOperator::pull_left(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) {
  left_.clear();
  left_pos_ = 0;
  right_pos_ = 0;
  left_charge_.reset();
  if (!left_input_) return false;
  const std::size_t got = left_input_->next_block(graph, layout, left_, kLeftBlock);
  if (got < kLeftBlock) left_input_.reset();
  for (const frame::Row& row : left_) left_charge_.add(eval::row_bytes(row));
  left_read_ += got;
  if (left_read_ >= 4096) {
    left_read_ = 0;
    eval::check_query_limits();
  }
  return !left_.empty();
}

std::optional<frame::Row> CartesianProductOperator::next(const core::GraphAccess& graph,
                                                         const frame::FrameLayout& layout) {
  if (!started_) {
    started_ = true;
    left_input_ = build_operator(*plan_.left);
    pull_left(graph, layout);
    try {
      right_ = drain_plan(*plan_.right, graph, layout);
    } catch (...) {
      // The rest of the left input is read first, as if it had been read whole: its own error
      // comes before this one.
      const std::exception_ptr error = std::current_exception();
      if (left_input_) discard_rest(*left_input_, graph, layout);
      std::rethrow_exception(error);
    }
    if (right_.empty()) {
      if (left_input_) discard_rest(*left_input_, graph, layout);
      left_input_.reset();
      left_.clear();
      left_charge_.reset();
      return std::nullopt;
    }
  }
  if (right_.empty()) return std::nullopt;
  while (true) {
    if (left_pos_ < left_.size()) {
      if (right_pos_ < right_.size()) return overlay_rows(left_[left_pos_], right_[right_pos_++]);
      // This left row has met every right row: give it back to the pool now.
      left_[left_pos_] = frame::Row();
      ++left_pos_;
      right_pos_ = 0;
      continue;
    }
    if (!pull_left(graph, layout)) {
      right_.clear();
      return std::nullopt;
    }
  }
}

namespace {

// The left rows by key: open addressing over the first row of each key, later rows of the same
// key chained behind it in input order. Keys live flat, `width` per row.
class JoinTable {
 public:
  JoinTable(std::size_t rows, std::size_t width)
      : width_(width), keys_(rows * width), next_(rows, kNone), tails_(rows, kNone) {
    std::size_t size = 16;
    while (size < rows * 2) size *= 2;
    slots_.assign(size, kEmpty);
  }

  std::span<eval::GroupKey> keys_of(std::size_t row) {
    return {keys_.data() + row * width_, width_};
  }

  // Asks for the slot a key of hash `h` starts at, ahead of the insert or find that reads it.
  void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & (slots_.size() - 1)]); }

  void insert(std::size_t row, std::uint64_t h) {
    const std::uint64_t tag = h & kTagMask;
    for (std::size_t at = h & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      const std::uint64_t slot = slots_[at];
      if (slot == kEmpty) {
        slots_[at] = tag | row;
        tails_[row] = static_cast<std::uint32_t>(row);
        return;
      }
      const auto head = static_cast<std::uint32_t>(slot);
      if ((slot & kTagMask) == tag && same(keys_of(head), keys_of(row))) {
        next_[tails_[head]] = static_cast<std::uint32_t>(row);
        tails_[head] = static_cast<std::uint32_t>(row);
        return;
      }
    }
  }

  // The first left row with the key, or none; the others follow through `next`.
  std::uint32_t find(std::span<const eval::GroupKey> key, std::uint64_t h) const {
    const std::uint64_t tag = h & kTagMask;
    for (std::size_t at = h & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      const std::uint64_t slot = slots_[at];
      if (slot == kEmpty) return kNone;
      const auto head = static_cast<std::uint32_t>(slot);
      if ((slot & kTagMask) == tag && same(keys_.data() + std::size_t{head} * width_, key)) {
        return head;
      }
    }
  }
  std::uint32_t next(std::uint32_t row) const { return next_[row]; }

  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  static std::uint64_t hash(std::span<const eval::GroupKey> keys) {
    std::uint64_t h = keys.size();
    for (const eval::GroupKey& k : keys) {
      h ^= eval::hash_group_key(k) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    // Spread the low bits the table indexes by.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }

 private:
  bool same(const eval::GroupKey* a, std::span<const eval::GroupKey> b) const {
    return std::equal(b.begin(), b.end(), a);
  }
  bool same(std::span<const eval::GroupKey> a, std::span<const eval::GroupKey> b) const {
    return same(a.data(), b);
  }

  std::size_t width_;
  std::vector<eval::GroupKey> keys_;
  std::vector<std::uint32_t> next_, tails_;
  // The high half of the key's hash above the first row's position; the hash's low bits place it.
  std::vector<std::uint64_t> slots_;
  static constexpr std::uint64_t kTagMask = ~std::uint64_t{0} << 32;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
};

// Fills `out` with the row's keys; false when a key can equal nothing (the row joins with
// nothing). Every key is evaluated so that an error of a later key surfaces.
bool fill_join_keys(const std::vector<ast::Expr>& exprs, const frame::Row& row,
                    const core::GraphAccess& graph, const frame::FrameLayout& layout,
                    std::span<eval::GroupKey> out) {
  bool matched = true;
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    const CypherValue value = eval::eval_expr(exprs[i], row, graph, layout);
    if (never_equal(value)) matched = false;
    out[i] = eval::value_to_equality_key(value);
  }
  return matched;
}

}  // namespace

// The join's state between batches: the left rows and their table, and the right rows read
// but not yet probed.
struct HashJoinOperator::Probe {
  std::vector<frame::Row> left;
  std::optional<JoinTable> table;
  eval::MemoryCharge build_charge;  // the left rows and the table
  OperatorPtr right;
  std::vector<frame::Row> pending;  // from `position` on, not yet probed
  std::size_t position = 0;
  eval::MemoryCharge pending_charge;
  std::size_t untested = 0;
  bool right_ended = false;
  bool done = false;

  // The next block of right rows in place of the last; false at the end of the right input.
  bool pull_right(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
    pending.clear();
    position = 0;
    pending_charge.reset();
    if (right_ended) return false;
    const std::size_t got = right->next_block(graph, layout, pending, kRightBlock);
    if (got < kRightBlock) {
      right_ended = true;
      right.reset();
    }
    for (const frame::Row& row : pending) pending_charge.add(eval::row_bytes(row));
    untested += got;
    if (untested >= 4096) {
      untested = 0;
      eval::check_query_limits();
    }
    return !pending.empty();
  }

  // Reads the rest of the right input before `error` leaves: an error of the right input comes
  // before those of the keys, as when the input is read whole first.
  [[noreturn]] void fail_after_right(std::exception_ptr error, const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) {
    if (!right_ended) discard_rest(*right, graph, layout);
    std::rethrow_exception(error);
  }

  void release() {
    done = true;
    table.reset();
    std::vector<frame::Row>().swap(left);
    build_charge.reset();
    std::vector<frame::Row>().swap(pending);
    pending_charge.reset();
    right.reset();
  }
};

HashJoinOperator::HashJoinOperator(const planner::HashJoin& plan) : plan_(plan) {}
HashJoinOperator::~HashJoinOperator() = default;

bool HashJoinOperator::more_to_compute() const { return probe_ && !probe_->done; }

std::vector<frame::Row> HashJoinOperator::compute_rows(const core::GraphAccess& graph,
                                                       const frame::FrameLayout& layout) {
  // Rows go in and are looked up a block at a time, the slots of a block asked for before any is
  // read: the table is far larger than the caches.
  constexpr std::size_t kBlock = 32;
  std::uint64_t hashes[kBlock];
  bool matched[kBlock];
  if (!probe_) {
    auto probe = std::make_unique<Probe>();
    Probe& p = *probe;
    {
      OperatorPtr left = build_operator(*plan_.left);
      p.left = drain_charged(*left, graph, layout, p.build_charge);
    }
    p.right = build_operator(*plan_.right);
    const bool any_right = p.pull_right(graph, layout);
    // A row's keys are computed only when the other side has a row it could pair with: a key's
    // expression may fail (a division, a conversion) on a row that was never to be tested.
    if (p.left.empty() || !any_right) {
      if (!p.right_ended) discard_rest(*p.right, graph, layout);
      p.release();
      probe_ = std::move(probe);
      return {};
    }
    try {
      if (p.left.size() >= JoinTable::kNone) {
        throw CypherError::runtime(
            "internal error: too many rows on the build side of a hash join");
      }
      // Left rows stay in `left`; the table holds their positions, in left input order.
      const std::size_t width = plan_.left_keys.size();
      // Keys, two links and up to four hash slots per left row, charged before they are
      // allocated.
      p.build_charge.add(p.left.size() * (width * sizeof(eval::GroupKey) +
                                          2 * sizeof(std::uint32_t) + 4 * sizeof(std::uint64_t)));
      p.table.emplace(p.left.size(), width);
      JoinTable& table = *p.table;
      for (std::size_t base = 0; base < p.left.size(); base += kBlock) {
        const std::size_t n = std::min(kBlock, p.left.size() - base);
        for (std::size_t j = 0; j < n; ++j) {
          matched[j] = fill_join_keys(plan_.left_keys, p.left[base + j], graph, layout,
                                      table.keys_of(base + j));
          if (!matched[j]) continue;
          hashes[j] = JoinTable::hash(table.keys_of(base + j));
          table.prefetch(hashes[j]);
        }
        for (std::size_t j = 0; j < n; ++j) {
          if (matched[j]) table.insert(base + j, hashes[j]);
        }
        if ((base & 4095) == 0) eval::check_query_limits();
      }
    } catch (...) {
      p.fail_after_right(std::current_exception(), graph, layout);
    }
    probe_ = std::move(probe);
  }
  Probe& p = *probe_;
  std::vector<frame::Row> out;
  if (p.done) return out;
  const std::size_t right_width = plan_.right_keys.size();
  std::vector<eval::GroupKey> keys(kBlock * right_width);
  while (out.size() < kBatchRows) {
    if (p.position == p.pending.size() && !p.pull_right(graph, layout)) {
      p.release();
      break;
    }
    const std::size_t base = p.position;
    const std::size_t n = std::min(kBlock, p.pending.size() - base);
    try {
      for (std::size_t j = 0; j < n; ++j) {
        const std::span<eval::GroupKey> key(keys.data() + j * right_width, right_width);
        matched[j] = fill_join_keys(plan_.right_keys, p.pending[base + j], graph, layout, key);
        if (!matched[j]) continue;
        hashes[j] = JoinTable::hash(key);
        p.table->prefetch(hashes[j]);
      }
    } catch (...) {
      p.fail_after_right(std::current_exception(), graph, layout);
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (!matched[j]) continue;
      const std::span<const eval::GroupKey> key(keys.data() + j * right_width, right_width);
      for (std::uint32_t i = p.table->find(key, hashes[j]); i != JoinTable::kNone;
           i = p.table->next(i)) {
        out.push_back(overlay_rows(p.left[i], p.pending[base + j]));
        held_memory().add(eval::row_bytes(out.back()));
        if (out.size() % 4096 == 0) eval::check_query_limits();
      }
    }
    p.position += n;
  }
  return out;
}

}  // namespace lumivale::cypher::operators
