// One aggregate call over the rows of one group: count, sum, avg, min, max, collect, stDev, stDevP,
// percentileCont, percentileDisc and the apoc.agg.* family, computed as the rows arrive (a running
// state per call) or over rows held by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/apoc_aggregates.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

// The rows of one group, in input order, borrowed from their owner.
using GroupRows = std::span<const frame::Row* const>;

// The ids of the nodes (or relationships, or integers) a DISTINCT call has seen: the first few in
// place, then in an open-addressing table, and in a bitmap over the ids as soon as that takes no
// more memory than the table's entries would (small integers such as ages go there at once).
class SeenIds {
 public:
  // Whether `id` was not seen before (it is now); the bytes held are charged to `held`.
  bool insert(std::uint64_t id, MemoryCharge& held);

 private:
  static constexpr std::size_t kFew = 4;
  // What a slot of the table holds when empty (the id itself is noted in hashed_last_).
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  bool in_bits(std::uint64_t id) const { return id / 64 < bits_.size(); }
  bool hashed_contains(std::uint64_t id) const;
  // Whether `id` was not in the table (it is now).
  bool hashed_insert(std::uint64_t id);
  // Moves the hashed ids the bitmap covers into it (`held` gives their entries back).
  void hashed_into_bits(MemoryCharge& held);
  std::size_t slot_of(std::uint64_t id) const {
    return static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ULL) >> shift_);
  }
  // While nothing is hashed or in bits: the ids seen, in place.
  std::array<std::uint64_t, kFew> few_{};
  std::size_t few_count_ = 0;
  // The table (a power of two of slots, at most half full, or none) and its ids.
  std::vector<std::uint64_t> table_;
  std::size_t hashed_count_ = 0;
  unsigned shift_ = 64;
  bool hashed_last_ = false;
  std::vector<std::uint64_t> bits_;
  std::uint64_t count_ = 0;
  std::uint64_t max_hashed_ = 0;
  // The table's size at which a bitmap is next considered.
  std::uint64_t next_check_ = kFew + 1;
};

// The running state of one aggregate call over one group: each row's argument is evaluated as the
// row is added, and only what the result needs stays (a count, a total, the best value; the values
// themselves for collect, the percentiles and the deviations). The call's arguments must outlive
// the state.
class AggregateState {
 public:
  AggregateState(std::string_view name, bool distinct, const std::vector<ast::Expr>& args);
  explicit AggregateState(const ast::FunctionCall& call)
      : AggregateState(call.name, call.distinct, call.args) {}

  // Throws the argument's evaluation error or the function's Type error for the value.
  void add(const frame::Row& row, const core::GraphAccess& graph, const frame::FrameLayout& layout);
  // The same for a row standing for `weight` equal rows (weight at least 1). Only for count, sum,
  // avg, min, max and DISTINCT calls, whose result the copies change only by their number.
  void add_weighted(const frame::Row& row, const core::GraphAccess& graph,
                    const frame::FrameLayout& layout, std::uint64_t weight);
  // The same for a row whose argument value is already known (count(*) ignores it). Not for
  // maxItems/minItems, whose value argument is evaluated on the row.
  void add_value(CypherValue&& v);
  // Keeps a DISTINCT call's new values in the order they are first met, so that the state can take
  // a later state's values in merge. Set before the first row.
  void keep_first_met() { keep_first_met_ = true; }
  // Folds in the state of the same call over the rows that come right after this state's rows,
  // so that the state is the one the rows of both would give added one by one. False where that
  // cannot be known from the two states (the caller then adds the rows themselves): sums and
  // averages with values on both sides and a FLOAT on either; numbers on one
  // side and durations on the other; a DISTINCT value the later one kept that this state
  // refuses; maxItems/minItems with rows on both sides. A DISTINCT later state must keep its
  // first-met values. Consumes `later`.
  bool merge(AggregateState&& later);
  // Whether the state is a sum or average (not DISTINCT) that has met a FLOAT: a merge with a
  // later state holding values declines.
  bool float_total() const {
    return (function_ == Function::Sum || function_ == Function::Avg) && !distinct_ && saw_float_;
  }
  // Whether finish reads the group's first row (the percentiles' and apoc.agg.*'s further
  // arguments).
  bool reads_first_row() const {
    return function_ == Function::PercentileCont || function_ == Function::PercentileDisc ||
           function_ == Function::Apoc;
  }
  // Whether add is add_value of the argument's value (all but maxItems/minItems), and whether
  // that value is not read at all (count(*)).
  bool takes_value() const { return function_ != Function::Items; }
  bool counts_rows() const { return function_ == Function::CountRows; }
  // Whether merge may decline for some values: a sum or average (not DISTINCT), which declines
  // once a FLOAT is met.
  bool merge_may_decline() const {
    return (function_ == Function::Sum || function_ == Function::Avg) && !distinct_;
  }
  // A new state of the same call, over no rows yet (keeping first-met values as this one does).
  AggregateState blank() const { return AggregateState(*this, Blank{}); }
  // The aggregate over the rows added; `first` is the group's first row (nullptr when none was
  // added), which the percentile is evaluated against. Consumes the state.
  CypherValue finish(const frame::Row* first, const core::GraphAccess& graph,
                     const frame::FrameLayout& layout);

 private:
  // maxItems/minItems: the row's item and its value argument against the best so far.
  void add_item(CypherValue item, const frame::Row& row, const core::GraphAccess& graph,
                const frame::FrameLayout& layout);

  enum class Function : std::uint8_t {
    CountRows,
    Count,
    Sum,
    Avg,
    Min,
    Max,
    Collect,
    StDev,
    StDevP,
    PercentileCont,
    PercentileDisc,
    // apoc.agg.* over the value list, and maxItems/minItems row by row.
    Apoc,
    Items,
    Unknown
  };
  // A blank state of the same call.
  struct Blank {};
  AggregateState(const AggregateState& like, Blank);

  // What only some calls keep, made when first needed: the state of a count, sum, min or max
  // stays small.
  struct Rare {
    // sum and avg of durations: the components added apart, as adding durations does.
    __int128 duration_months = 0;
    __int128 duration_days = 0;
    __int128 duration_nanos = 0;
    std::vector<double> numbers;
    std::optional<CypherValue> non_number;
    std::vector<CypherValue> kept;
    // The first error of maxItems/minItems' value argument: raised at the end, after any error
    // of the item argument in a later row, which counts first.
    std::exception_ptr value_error;
    // This part, the seen keys and the kept values, in the statement's memory.
    MemoryCharge held;
  };
  Rare& rare() {
    if (!rare_) {
      rare_ = std::make_unique<Rare>();
      rare_->held.add(sizeof(Rare));
    }
    return *rare_;
  }

  // What a DISTINCT call has seen, made at its first value: most groups see one kind of value
  // and few of them, so the part stays small and holds the ids of the kind met first in place.
  enum class IdKind : std::uint8_t { None, Node, Edge, Integer };
  struct Seen {
    // The ids of the kind met first: nodes, relationships or integers (and the floats of
    // integral value, which share the integers' keys), without key bytes.
    SeenIds ids;
    IdKind ids_kind = IdKind::None;
    // The ids of the other two kinds, by IdKind less one, made when their first one comes.
    std::array<std::unique_ptr<SeenIds>, 3> other_ids;
    // The key bytes of the values of other kinds (made when the first one comes).
    std::unique_ptr<std::unordered_set<std::string>> keys;
    // With keep_first_met: the new non-null values in the order first met.
    std::vector<CypherValue> first_met;
    // This part, the ids and keys and the values kept, in the statement's memory.
    MemoryCharge held;
    // Whether `id` of `kind` was not seen before (it is now).
    bool insert_id(IdKind kind, std::uint64_t id);
  };
  Seen& seen() {
    if (!seen_) {
      seen_ = std::make_unique<Seen>();
      seen_->held.add(sizeof(Seen));
    }
    return *seen_;
  }

  // sum and avg: a value of another kind than the first one's (numbers or durations) is refused.
  void add_to_total(const CypherValue& v, std::int64_t weight, std::string_view function);
  // The durations added; "long overflow" when a component leaves 64 bits.
  temporal::CypherDuration duration_total() const;

  // The members in an order that leaves no padding: a group holds one state per call.
  std::string_view name_;
  const std::vector<ast::Expr>* args_;
  std::int64_t rows_ = 0;
  std::int64_t values_ = 0;  // non-null (and, with DISTINCT, new) values
  double float_total_ = 0.0;
  __int128 int_total_ = 0;
  std::optional<CypherValue> best_;
  std::unique_ptr<Rare> rare_;
  std::unique_ptr<Seen> seen_;
  ApocAggregate apoc_ = ApocAggregate::Nth;
  Function function_ = Function::Unknown;
  bool distinct_;
  bool keep_first_met_ = false;
  bool saw_float_ = false;
  bool saw_number_ = false;
  bool saw_duration_ = false;
};

// The aggregate `name` (matched without regard to case) of the first argument over the group:
// DISTINCT by group key, nulls dropped. count(*) (no arguments) counts the rows. An all-INTEGER
// sum that leaves the 64-bit range throws Type "long overflow"; any FLOAT makes the sum FLOAT.
// sum and avg of durations give a duration (the mean one for avg), never mixed with numbers.
// Throws the argument's evaluation error, the Type and Semantic errors of the functions, or
// Semantic "unknown aggregate function: NAME".
CypherValue compute_aggregate(std::string_view name, bool distinct,
                              const std::vector<ast::Expr>& args, GroupRows rows,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout);

// The same for a parsed call.
CypherValue compute_aggregate(const ast::FunctionCall& call, GroupRows rows,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout);

// The 64-bit signed total of integers, or Type "long overflow" when it does not fit.
std::int64_t checked_integer_total(__int128 total);

}  // namespace lumivale::cypher::eval
