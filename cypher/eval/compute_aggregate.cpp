#include "cypher/eval/compute_aggregate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "cypher/cypher_error.h"
#include "cypher/eval/apoc_aggregates.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/value_nesting.h"
#include "cypher/temporal/temporal_arith.h"

namespace lumivale::cypher::eval {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The integer whose group key the value has: an INTEGER's own, a FLOAT's of integral value in
// the 64-bit range (-0.0 as 0); none for any other value.
std::optional<std::int64_t> integer_key(const CypherValue& v) {
  if (v.is(ValueKind::Integer)) return v.as_int();
  if (!v.is(ValueKind::Float)) return std::nullopt;
  const double d = v.as_float();
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d)) {
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Group keys as byte strings: equal keys give equal strings.
std::string key_bytes(const CypherValue& v) {
  std::string out;
  append_group_key_bytes(out, value_to_group_key(v));
  return out;
}

bool is_number(const CypherValue& v) { return v.is(ValueKind::Integer) || v.is(ValueKind::Float); }
double as_number(const CypherValue& v) {
  return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

[[noreturn]] void fail_numeric(std::string_view function, const CypherValue& v) {
  throw CypherError::type(std::string(function) + " requires numeric values, got " +
                          std::string(v.type_name()));
}

std::int64_t float_to_integer(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

CypherValue percentile_of(const std::vector<CypherValue>& values, bool continuous,
                          const std::vector<ast::Expr>& args, const frame::Row& first,
                          const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (values.empty()) return CypherValue::null();
  const std::string p_name = continuous ? "percentileCont()" : "percentileDisc()";
  if (args.size() < 2) throw CypherError::type(p_name + " requires two arguments");
  const CypherValue pv = eval_expr(args[1], first, graph, layout);
  if (!is_number(pv)) throw CypherError::type(p_name + " requires a numeric percentile");
  const double p = as_number(pv);
  if (!(p >= 0.0 && p <= 1.0)) {
    throw CypherError::semantic(p_name + " percentile must be between 0.0 and 1.0");
  }
  // The numbers, and as many again at most for the stable sort's buffer.
  MemoryCharge sorting;
  sorting.add(2 * values.size() * sizeof(double));
  std::vector<double> xs;
  xs.reserve(values.size());
  bool all_integers = true;
  for (const auto& v : values) {
    if (!is_number(v)) throw CypherError::type(p_name + " requires numeric values");
    all_integers = all_integers && v.is(ValueKind::Integer);
    xs.push_back(as_number(v));
  }
  // NaN compares as equal to everything here, so the sort stays a strict weak order in practice.
  std::stable_sort(xs.begin(), xs.end(), [](double a, double b) { return a < b; });
  const std::size_t n = xs.size();
  if (continuous) {
    if (p == 0.0 || n == 1) return CypherValue::floating(xs.front());
    if (p == 1.0) return CypherValue::floating(xs.back());
    const double pos = p * static_cast<double>(n - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const auto hi = static_cast<std::size_t>(std::ceil(pos));
    return CypherValue::floating(xs[lo] + (xs[hi] - xs[lo]) * (pos - static_cast<double>(lo)));
  }
  std::size_t index = 0;
  if (p != 0.0) {
    const double rank = std::ceil(p * static_cast<double>(n)) - 1.0;
    index = rank <= 0.0 ? 0 : std::min(static_cast<std::size_t>(rank), n - 1);
  }
  if (all_integers) return CypherValue::integer(float_to_integer(xs[index]));
  return CypherValue::floating(xs[index]);
}

}  // namespace

std::int64_t checked_integer_total(__int128 total) {
  if (total > std::numeric_limits<std::int64_t>::max() ||
      total < std::numeric_limits<std::int64_t>::min()) {
    throw CypherError::type("long overflow");
  }
  return static_cast<std::int64_t>(total);
}

bool SeenIds::hashed_contains(std::uint64_t id) const {
  if (id == kEmpty) return hashed_last_;
  if (table_.empty()) return false;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = slot_of(id);; at = (at + 1) & mask) {
    if (table_[at] == id) return true;
    if (table_[at] == kEmpty) return false;
  }
}

bool SeenIds::hashed_insert(std::uint64_t id) {
  if (id == kEmpty) {
    if (hashed_last_) return false;
    hashed_last_ = true;
    ++hashed_count_;
    return true;
  }
  if ((hashed_count_ + 1) * 2 > table_.size()) {
    const std::size_t size = table_.empty() ? 16 : table_.size() * 2;
    std::vector<std::uint64_t> old(size, kEmpty);
    old.swap(table_);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    const std::size_t mask = size - 1;
    for (const std::uint64_t seen : old) {
      if (seen == kEmpty) continue;
      std::size_t at = slot_of(seen);
      while (table_[at] != kEmpty) at = (at + 1) & mask;
      table_[at] = seen;
    }
  }
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = slot_of(id);; at = (at + 1) & mask) {
    if (table_[at] == id) return false;
    if (table_[at] == kEmpty) {
      table_[at] = id;
      ++hashed_count_;
      return true;
    }
  }
}

void SeenIds::hashed_into_bits(MemoryCharge& held) {
  constexpr std::uint64_t kHashedBytes = kHashEntryBytes + sizeof(std::uint64_t);
  std::vector<std::uint64_t> old;
  old.swap(table_);
  const bool last = hashed_last_;
  hashed_last_ = false;
  hashed_count_ = 0;
  shift_ = 64;
  const auto keep = [&](std::uint64_t seen) {
    if (!in_bits(seen)) {
      hashed_insert(seen);
      return;
    }
    bits_[seen / 64] |= std::uint64_t{1} << (seen % 64);
    held.sub(kHashedBytes);
  };
  for (const std::uint64_t seen : old) {
    if (seen != kEmpty) keep(seen);
  }
  if (last) keep(kEmpty);
}

bool SeenIds::insert(std::uint64_t id, MemoryCharge& held) {
  constexpr std::uint64_t kHashedBytes = kHashEntryBytes + sizeof(std::uint64_t);
  if (in_bits(id)) {
    std::uint64_t& word = bits_[id / 64];
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    ++count_;
    return true;
  }
  if (!bits_.empty() && id / 8 <= kHashedBytes * (count_ + 1) && !hashed_contains(id)) {
    // Within what the hashed entries would take: the bitmap grows to cover it.
    const std::size_t words = std::max<std::size_t>(id / 64 + 1, 2 * bits_.size());
    held.add((words - bits_.size()) * sizeof(std::uint64_t));
    bits_.resize(words, 0);
    bits_[id / 64] |= std::uint64_t{1} << (id % 64);
    ++count_;
    // Ids hashed beyond the old range that it now covers move into it.
    if (hashed_count_ != 0) hashed_into_bits(held);
    return true;
  }
  if (bits_.empty() && hashed_count_ == 0) {
    for (std::size_t i = 0; i < few_count_; ++i) {
      if (few_[i] == id) return false;
    }
    if (few_count_ < kFew) {
      few_[few_count_++] = id;
      ++count_;
      max_hashed_ = std::max(max_hashed_, id);
      return true;
    }
    // One more than fit in place: they are all hashed from now on.
    held.add(few_count_ * kHashedBytes);
    for (std::size_t i = 0; i < few_count_; ++i) hashed_insert(few_[i]);
    few_count_ = 0;
  }
  if (!hashed_insert(id)) return false;
  held.add(kHashedBytes);
  ++count_;
  max_hashed_ = std::max(max_hashed_, id);
  if (bits_.empty() && hashed_count_ >= next_check_) {
    next_check_ *= 2;
    if (max_hashed_ / 8 <= kHashedBytes * count_) {
      // Dense enough: every id seen moves to a bitmap over them.
      const std::size_t words = max_hashed_ / 64 + 1;
      held.add(words * sizeof(std::uint64_t));
      bits_.assign(words, 0);
      hashed_into_bits(held);
    }
  }
  return true;
}

bool AggregateState::Seen::insert_id(IdKind kind, std::uint64_t id) {
  if (ids_kind == IdKind::None) ids_kind = kind;
  if (ids_kind == kind) return ids.insert(id, held);
  std::unique_ptr<SeenIds>& other = other_ids[static_cast<std::size_t>(kind) - 1];
  if (!other) {
    held.add(sizeof(SeenIds));
    other = std::make_unique<SeenIds>();
  }
  return other->insert(id, held);
}

AggregateState::AggregateState(const AggregateState& like, Blank)
    : name_(like.name_),
      args_(like.args_),
      apoc_(like.apoc_),
      function_(like.function_),
      distinct_(like.distinct_),
      keep_first_met_(like.keep_first_met_) {}

AggregateState::AggregateState(std::string_view name, bool distinct,
                               const std::vector<ast::Expr>& args)
    : name_(name), args_(&args), distinct_(distinct) {
  const std::string lower = lower_ascii(name);
  if (args.empty()) {
    function_ = Function::CountRows;
  } else if (lower == "count") {
    function_ = Function::Count;
  } else if (lower == "sum") {
    function_ = Function::Sum;
  } else if (lower == "avg") {
    function_ = Function::Avg;
  } else if (lower == "min") {
    function_ = Function::Min;
  } else if (lower == "max") {
    function_ = Function::Max;
  } else if (lower == "collect") {
    function_ = Function::Collect;
  } else if (lower == "stdev") {
    function_ = Function::StDev;
  } else if (lower == "stdevp") {
    function_ = Function::StDevP;
  } else if (lower == "percentilecont") {
    function_ = Function::PercentileCont;
  } else if (lower == "percentiledisc") {
    function_ = Function::PercentileDisc;
  } else if (const auto apoc = apoc_aggregate_of(lower)) {
    apoc_ = *apoc;
    const bool items = apoc_ == ApocAggregate::MaxItems || apoc_ == ApocAggregate::MinItems;
    function_ = items ? Function::Items : Function::Apoc;
  } else {
    function_ = Function::Unknown;
  }
}

void AggregateState::add(const frame::Row& row, const core::GraphAccess& graph,
                         const frame::FrameLayout& layout) {
  if (function_ == Function::CountRows) {
    ++rows_;
    return;
  }
  CypherValue v = eval_expr((*args_)[0], row, graph, layout);
  if (function_ == Function::Items) {
    ++rows_;
    add_item(std::move(v), row, graph, layout);
    return;
  }
  add_value(std::move(v));
}

void AggregateState::add_to_total(const CypherValue& v, std::int64_t weight,
                                  std::string_view function) {
  if (v.is(ValueKind::Duration)) {
    if (saw_number_) fail_numeric(function, v);
    saw_duration_ = true;
    const temporal::CypherDuration& d = v.as_duration();
    rare().duration_months += static_cast<__int128>(d.months) * weight;
    rare().duration_days += static_cast<__int128>(d.days) * weight;
    rare().duration_nanos += temporal::total_nanos(d) * weight;
    return;
  }
  if (saw_duration_) {
    throw CypherError::type(std::string(function) + " requires duration values, got " +
                            std::string(v.type_name()));
  }
  saw_number_ = true;
  if (v.is(ValueKind::Integer)) {
    int_total_ += static_cast<__int128>(v.as_int()) * weight;
    float_total_ += static_cast<double>(v.as_int()) * static_cast<double>(weight);
  } else if (v.is(ValueKind::Float)) {
    float_total_ += v.as_float() * static_cast<double>(weight);
    saw_float_ = true;
  } else {
    fail_numeric(function, v);
  }
}

temporal::CypherDuration AggregateState::duration_total() const {
  return temporal::duration_from_total(checked_integer_total(rare_->duration_months),
                                       checked_integer_total(rare_->duration_days),
                                       rare_->duration_nanos);
}

void AggregateState::add_weighted(const frame::Row& row, const core::GraphAccess& graph,
                                  const frame::FrameLayout& layout, std::uint64_t weight) {
  if (weight == 1 || distinct_ || function_ == Function::Min || function_ == Function::Max) {
    add(row, graph, layout);
    // A DISTINCT call and the best value see a row again as nothing new; the rows it stands for
    // still count.
    if (weight > 1) rows_ += static_cast<std::int64_t>(weight - 1);
    return;
  }
  const auto w = static_cast<std::int64_t>(weight);
  if (function_ == Function::CountRows) {
    rows_ += w;
    return;
  }
  CypherValue v = eval_expr((*args_)[0], row, graph, layout);
  rows_ += w;
  if (v.is_null()) return;
  values_ += w;
  switch (function_) {
    case Function::Sum:
      add_to_total(v, w, "sum()");
      return;
    case Function::Avg:
      add_to_total(v, w, "avg()");
      return;
    case Function::Count:
      return;
    default:
      throw CypherError::runtime("internal error: a weighted row reached " + std::string(name_));
  }
}

void AggregateState::add_value(CypherValue&& v) {
  ++rows_;
  if (function_ == Function::CountRows) return;
  // The key decides duplicates before nulls go: a null never shares a key with a value.
  if (distinct_) {
    // An entity's key is its kind and id alone: the ids are kept instead of the key bytes.
    Seen& part = seen();
    if (v.is(ValueKind::NodeRef) || v.is(ValueKind::Node)) {
      const std::uint64_t id = v.is(ValueKind::Node) ? v.as_node().id : v.as_node_ref().id;
      if (!part.insert_id(IdKind::Node, id)) return;
    } else if (v.is(ValueKind::EdgeRef) || v.is(ValueKind::Edge)) {
      const std::uint64_t id = v.is(ValueKind::Edge) ? v.as_edge().id : v.as_edge_ref().id;
      if (!part.insert_id(IdKind::Edge, id)) return;
    } else if (const std::optional<std::int64_t> n = integer_key(v)) {
      if (!part.insert_id(IdKind::Integer, static_cast<std::uint64_t>(*n))) return;
    } else {
      if (!part.keys) {
        part.held.add(sizeof(std::unordered_set<std::string>));
        part.keys = std::make_unique<std::unordered_set<std::string>>();
      }
      auto [at, added] = part.keys->insert(key_bytes(v));
      if (!added) return;
      part.held.add(kHashEntryBytes + sizeof(std::string) + at->capacity());
    }
    if (keep_first_met_ && !v.is_null()) {
      // Most groups meet few values: the room for them starts at one.
      std::vector<CypherValue>& met = part.first_met;
      if (met.size() == met.capacity()) {
        const std::size_t next = met.empty() ? 1 : met.capacity() * 2;
        part.held.add((next - met.capacity()) * sizeof(CypherValue));
        met.reserve(next);
      }
      part.held.add(value_heap_bytes(v));
      part.first_met.push_back(v);
    }
  }
  if (v.is_null()) return;
  ++values_;
  switch (function_) {
    case Function::Sum:
      add_to_total(v, 1, "sum()");
      return;
    case Function::Avg:
      add_to_total(v, 1, "avg()");
      return;
    case Function::Min:
    case Function::Max:
      if (!best_ || compare_values(v, *best_) ==
                        (function_ == Function::Min ? Ordering::Less : Ordering::Greater)) {
        best_ = std::move(v);
      }
      return;
    case Function::StDev:
    case Function::StDevP:
      if (is_number(v)) {
        reserve_one_charged(rare().numbers, rare().held);
        rare().numbers.push_back(as_number(v));
      } else if (!rare().non_number) {
        rare().non_number = std::move(v);
      }
      return;
    case Function::Collect:
    case Function::PercentileCont:
    case Function::PercentileDisc:
    case Function::Apoc:
      check_nestable(v, name_);
      reserve_one_charged(rare().kept, rare().held);
      rare().held.add(value_heap_bytes(v));
      rare().kept.push_back(std::move(v));
      return;
    default:
      return;
  }
}

bool AggregateState::merge(AggregateState&& later) {
  if (function_ != later.function_ || distinct_ != later.distinct_) return false;
  if (function_ == Function::Items) {
    if (later.rows_ == 0) return true;
    if (rows_ != 0) return false;
    std::swap(*this, later);
    return true;
  }
  if (distinct_ && function_ != Function::CountRows) {
    // The later state's new values in the order it met them: this state takes those it has not
    // seen, in that order, as the rows would have brought them.
    const std::int64_t rows = rows_ + later.rows_;
    try {
      if (later.seen_) {
        for (CypherValue& v : later.seen_->first_met) add_value(std::move(v));
      }
    } catch (const CypherError&) {
      return false;
    }
    rows_ = rows;
    return true;
  }
  rows_ += later.rows_;
  const std::int64_t values = values_;
  values_ += later.values_;
  switch (function_) {
    case Function::Sum:
    case Function::Avg:
      if (later.values_ == 0) break;
      if (values == 0) {
        int_total_ = later.int_total_;
        float_total_ = later.float_total_;
        saw_float_ = later.saw_float_;
        saw_number_ = later.saw_number_;
        saw_duration_ = later.saw_duration_;
        if (later.saw_duration_) {
          rare().duration_months = later.rare_->duration_months;
          rare().duration_days = later.rare_->duration_days;
          rare().duration_nanos = later.rare_->duration_nanos;
        }
        break;
      }
      if (saw_duration_ != later.saw_duration_ || saw_number_ != later.saw_number_) return false;
      if (saw_duration_) {
        rare().duration_months += later.rare_->duration_months;
        rare().duration_days += later.rare_->duration_days;
        rare().duration_nanos += later.rare_->duration_nanos;
        break;
      }
      if (saw_float_ || later.saw_float_) return false;
      // Integers alone: a sum and an average both come from the exact total.
      int_total_ += later.int_total_;
      float_total_ += later.float_total_;
      break;
    case Function::Min:
    case Function::Max:
      if (later.best_ &&
          (!best_ || compare_values(*later.best_, *best_) ==
                         (function_ == Function::Min ? Ordering::Less : Ordering::Greater))) {
        best_ = std::move(later.best_);
      }
      break;
    case Function::StDev:
    case Function::StDevP:
      if (later.rare_) {
        Rare& mine = rare();
        mine.numbers.insert(mine.numbers.end(), later.rare_->numbers.begin(),
                            later.rare_->numbers.end());
        if (!mine.non_number) mine.non_number = std::move(later.rare_->non_number);
      }
      break;
    case Function::Collect:
    case Function::PercentileCont:
    case Function::PercentileDisc:
    case Function::Apoc:
      if (!later.rare_) break;
      if (rare().kept.empty()) {
        rare().kept = std::move(later.rare().kept);
      } else {
        rare().kept.reserve(rare().kept.size() + later.rare().kept.size());
        for (CypherValue& v : later.rare().kept) rare().kept.push_back(std::move(v));
      }
      break;
    default:
      break;
  }
  // What the later state held is this state's now.
  if (later.rare_) {
    // Less the later part itself, which goes with the later state.
    const std::uint64_t bytes = later.rare_->held.bytes();
    rare().held.add(bytes > sizeof(Rare) ? bytes - sizeof(Rare) : 0);
    later.rare_->held.reset();
  }
  return true;
}

CypherValue AggregateState::finish(const frame::Row* first, const core::GraphAccess& graph,
                                   const frame::FrameLayout& layout) {
  switch (function_) {
    case Function::CountRows:
      return CypherValue::integer(rows_);
    case Function::Count:
      return CypherValue::integer(values_);
    case Function::Sum:
      if (saw_duration_) return CypherValue::duration(duration_total());
      if (saw_float_) return CypherValue::floating(float_total_);
      return CypherValue::integer(checked_integer_total(int_total_));
    case Function::Avg:
      if (values_ == 0) return CypherValue::null();
      if (saw_duration_) {
        return CypherValue::duration(
            temporal::duration_div_number(duration_total(), static_cast<double>(values_)));
      }
      // Integers alone: their exact total divided, whatever order the rows came in (a floating
      // total past 2^53 would round as that order adds it).
      if (!saw_float_) {
        return CypherValue::floating(static_cast<double>(int_total_) /
                                     static_cast<double>(values_));
      }
      return CypherValue::floating(float_total_ / static_cast<double>(values_));
    case Function::Min:
    case Function::Max:
      return best_ ? std::move(*best_) : CypherValue::null();
    case Function::Collect:
      return CypherValue::list(std::move(rare().kept));
    case Function::StDev:
    case Function::StDevP: {
      const bool sample = function_ == Function::StDev;
      const auto n = static_cast<std::size_t>(values_);
      if (n == 0 || (sample && n < 2)) return CypherValue::floating(0.0);
      if (rare().non_number) fail_numeric(sample ? "stDev()" : "stDevP()", *rare().non_number);
      double sum = 0.0;
      for (double x : rare().numbers) sum += x;
      const double mean = sum / static_cast<double>(n);
      double squares = 0.0;
      for (double x : rare().numbers) squares += (x - mean) * (x - mean);
      return CypherValue::floating(std::sqrt(squares / static_cast<double>(sample ? n - 1 : n)));
    }
    case Function::PercentileCont:
    case Function::PercentileDisc: {
      if (rare().kept.empty()) return CypherValue::null();
      return percentile_of(rare().kept, function_ == Function::PercentileCont, *args_, *first,
                           graph, layout);
    }
    case Function::Apoc:
      return finish_apoc_aggregate(apoc_, std::move(rare().kept), *args_, first, graph, layout);
    case Function::Items: {
      if (rare().value_error) std::rethrow_exception(rare().value_error);
      CypherValue::Map map;
      map.emplace("items", CypherValue::list(std::move(rare().kept)));
      map.emplace("value", best_ ? std::move(*best_) : CypherValue::null());
      return CypherValue::map(std::move(map));
    }
    case Function::Unknown:
      break;
  }
  throw CypherError::semantic("unknown aggregate function: " + std::string(name_));
}

void AggregateState::add_item(CypherValue item, const frame::Row& row,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (rare().value_error) return;
  CypherValue value;
  if (args_->size() > 1) {
    try {
      value = eval_expr((*args_)[1], row, graph, layout);
    } catch (...) {
      rare().value_error = std::current_exception();
      return;
    }
  }
  if (value.is_null()) return;
  const Ordering wanted = apoc_ == ApocAggregate::MaxItems ? Ordering::Greater : Ordering::Less;
  const Ordering order = best_ ? compare_values(value, *best_) : wanted;
  if (order == wanted) {
    best_ = std::move(value);
    for (const CypherValue& old : rare().kept) rare().held.sub(value_heap_bytes(old));
    rare().kept.clear();
  } else if (order != Ordering::Equal) {
    return;
  }
  // The items end up in a list inside the answer's map.
  if (nesting_depth(item) + 2 > kMaxValueNesting) throw_nested_too_deeply(name_);
  reserve_one_charged(rare().kept, rare().held);
  rare().held.add(value_heap_bytes(item));
  rare().kept.push_back(std::move(item));
}

CypherValue compute_aggregate(std::string_view name_as_written, bool distinct,
                              const std::vector<ast::Expr>& args, GroupRows rows,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  AggregateState state(name_as_written, distinct, args);
  for (const frame::Row* row : rows) state.add(*row, graph, layout);
  return state.finish(rows.empty() ? nullptr : rows.front(), graph, layout);
}

CypherValue compute_aggregate(const ast::FunctionCall& call, GroupRows rows,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  return compute_aggregate(call.name, call.distinct, call.args, rows, graph, layout);
}

}  // namespace lumivale::cypher::eval
