// Products, hash joins and optional expansions.
#include "cypher/planner/row_seed_leaves.h"
#include "cypher/operators/join_operators.h"

#include <algorithm>
#include <cmath>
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

std::optional<frame::Row> CartesianProductOperator::next(const core::GraphAccess& graph,
                                                         const frame::FrameLayout& layout) {
  if (!left_) {
    std::vector<frame::Row> left = drain_plan(*plan_.left, graph, layout);
    right_ = drain_plan(*plan_.right, graph, layout);
    left_ = std::move(left);
  }
  if (right_.empty()) return std::nullopt;
  while (left_pos_ < left_->size()) {
    if (right_pos_ < right_.size()) {
      frame::Row out = overlay_rows((*left_)[left_pos_], right_[right_pos_++]);
      return out;
    }
    // This left row has met every right row: give it back to the pool now.
    (*left_)[left_pos_] = frame::Row();
    ++left_pos_;
    right_pos_ = 0;
  }
  return std::nullopt;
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

std::vector<frame::Row> HashJoinOperator::compute_rows(const core::GraphAccess& graph,
                                                       const frame::FrameLayout& layout) {
  std::vector<frame::Row> left = drain_plan(*plan_.left, graph, layout);
  const std::vector<frame::Row> right = drain_plan(*plan_.right, graph, layout);
  // A row's keys are computed only when the other side has a row it could pair with: a key's
  // expression may fail (a division, a conversion) on a row that was never to be tested.
  if (left.empty() || right.empty()) return {};
  if (left.size() >= JoinTable::kNone) {
    throw CypherError::runtime("internal error: too many rows on the build side of a hash join");
  }
  // Left rows stay in `left`; the table holds their positions, in left input order. Rows go in
  // and are looked up a block at a time, the slots of a block asked for before any is read: the
  // table is far larger than the caches.
  constexpr std::size_t kBlock = 32;
  const std::size_t width = plan_.left_keys.size();
  // Keys, two links and up to four hash slots per left row, charged before they are allocated.
  held_memory().add(left.size() * (width * sizeof(eval::GroupKey) + 2 * sizeof(std::uint32_t) +
                                   4 * sizeof(std::uint64_t)));
  JoinTable table(left.size(), width);
  std::uint64_t hashes[kBlock];
  bool matched[kBlock];
  for (std::size_t base = 0; base < left.size(); base += kBlock) {
    const std::size_t n = std::min(kBlock, left.size() - base);
    for (std::size_t j = 0; j < n; ++j) {
      matched[j] =
          fill_join_keys(plan_.left_keys, left[base + j], graph, layout, table.keys_of(base + j));
      if (!matched[j]) continue;
      hashes[j] = JoinTable::hash(table.keys_of(base + j));
      table.prefetch(hashes[j]);
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (matched[j]) table.insert(base + j, hashes[j]);
    }
    if ((base & 4095) == 0) eval::check_query_limits();
  }
  std::vector<frame::Row> out;
  const std::size_t right_width = plan_.right_keys.size();
  std::vector<eval::GroupKey> keys(kBlock * right_width);
  for (std::size_t base = 0; base < right.size(); base += kBlock) {
    const std::size_t n = std::min(kBlock, right.size() - base);
    for (std::size_t j = 0; j < n; ++j) {
      const std::span<eval::GroupKey> key(keys.data() + j * right_width, right_width);
      matched[j] = fill_join_keys(plan_.right_keys, right[base + j], graph, layout, key);
      if (!matched[j]) continue;
      hashes[j] = JoinTable::hash(key);
      table.prefetch(hashes[j]);
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (!matched[j]) continue;
      const std::span<const eval::GroupKey> key(keys.data() + j * right_width, right_width);
      for (std::uint32_t i = table.find(key, hashes[j]); i != JoinTable::kNone; i = table.next(i)) {
        out.push_back(overlay_rows(left[i], right[base + j]));
        held_memory().add(eval::row_bytes(out.back()));
        if (out.size() % 4096 == 0) eval::check_query_limits();
      }
    }
  }
  return out;
}

}  // namespace lumivale::cypher::operators
