// Sums, extremes, deviation, membership, duplicates and set operations over lists. Equality is
// values_equal pair by pair (1 equals 1.0, null equals null, bytes equal nothing) and order is
// compare_values; nothing is hashed, so duplicates are found pairwise.
#include <cmath>
#include <string>
#include <utility>

#include "cypher/cypher_error.h"
#include "cypher/eval/apoc_aggregates.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/eval/values_equal.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/collections.h"
#include "apoc/scalar_functions/families.h"
#include "cypher/functions/graph_functions/graph_helpers.h"

namespace lumivale::apoc::functions {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

using List = CypherValue::List;
using cypher::eval::Ordering;

// Every pairwise walk goes through here or count_of: a quadratic call on a long list ends at the
// statement's deadline instead of running on.
bool contains_value(const List& list, const CypherValue& v) {
  cypher::eval::count_steps(list.size());
  for (const CypherValue& e : list) {
    if (cypher::eval::values_equal(e, v)) return true;
  }
  return false;
}

List distinct_values(const List& list) {
  List out;
  for (const CypherValue& e : list) {
    if (!contains_value(out, e)) out.push_back(e.clone());
  }
  return out;
}

namespace {

std::int64_t count_of(const List& list, const CypherValue& v) {
  cypher::eval::count_steps(list.size());
  std::int64_t n = 0;
  for (const CypherValue& e : list) n += cypher::eval::values_equal(e, v) ? 1 : 0;
  return n;
}

CypherValue frequency_record(std::int64_t count, const CypherValue& item) {
  CypherValue::Map record;
  record.emplace("count", CypherValue::integer(count));
  record.emplace("item", item.clone());
  return CypherValue::map(std::move(record));
}

// The bisection of a list sorted ascending; found means ordered as equal.
bool sorted_contains(const List& list, const CypherValue& v) {
  if (list.empty()) return false;
  std::size_t base = 0;
  std::size_t size = list.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (cypher::eval::compare_values(list[mid], v) != Ordering::Greater) base = mid;
    size -= half;
  }
  return cypher::eval::compare_values(list[base], v) == Ordering::Equal;
}

CypherValue sum(const List& list) {
  double total = -0.0;
  for (const CypherValue& e : list) {
    if (auto d = as_double(e)) total += *d;
  }
  return CypherValue::floating(total);
}

// Integers add exactly; a Float is truncated toward zero first. An overflow is an error, never a
// silently wrapped total.
CypherValue sum_longs(const List& list) {
  std::int64_t total = 0;
  for (const CypherValue& e : list) {
    const std::optional<std::int64_t> n = as_integer(e);
    if (!n) continue;
    if (__builtin_add_overflow(total, *n, &total)) throw CypherError::type("long overflow");
  }
  return CypherValue::integer(total);
}

CypherValue average(const List& list) {
  const std::vector<double> numbers = cypher::eval::collect_numbers_as_f64(list);
  if (numbers.empty()) return CypherValue::null();
  double total = -0.0;
  for (double d : numbers) total += d;
  return CypherValue::floating(total / static_cast<double>(numbers.size()));
}

CypherValue extreme(const List& list, Ordering replace_when) {
  const CypherValue* best = nullptr;
  for (const CypherValue& e : list) {
    if (e.is_null()) continue;
    if (best == nullptr || cypher::eval::compare_values(e, *best) == replace_when) best = &e;
  }
  return best == nullptr ? CypherValue::null() : best->clone();
}

CypherValue stdev(const List& list, bool biased) {
  const std::vector<double> numbers = cypher::eval::collect_numbers_as_f64(list);
  if (numbers.size() < 2) return CypherValue::floating(0.0);
  const auto n = static_cast<double>(numbers.size());
  double total = -0.0;
  for (double d : numbers) total += d;
  const double mean = total / n;
  double squares = 0.0;
  for (double d : numbers) squares += (d - mean) * (d - mean);
  return CypherValue::floating(std::sqrt(squares / (biased ? n : n - 1)));
}

CypherValue running_total(const List& list) {
  List out;
  out.reserve(list.size());
  double total = 0;
  bool float_seen = false;
  for (const CypherValue& e : list) {
    if (e.is(ValueKind::Float)) {
      total += e.as_float();
      float_seen = true;
    } else if (e.is(ValueKind::Integer)) {
      total += static_cast<double>(e.as_int());
    }
    out.push_back(float_seen ? CypherValue::floating(total)
                             : CypherValue::integer(truncate_saturating(total)));
  }
  return CypherValue::list(std::move(out));
}

// The distinct values of `list` with their counts, in order of first occurrence.
std::vector<std::pair<CypherValue, std::int64_t>> counted(const List& list) {
  std::vector<std::pair<CypherValue, std::int64_t>> out;
  for (CypherValue& d : distinct_values(list)) {
    const std::int64_t n = count_of(list, d);
    out.emplace_back(std::move(d), n);
  }
  return out;
}

CypherValue is_equal_collection(const List& a, const List& b) {
  if (a.size() != b.size()) return CypherValue::boolean(false);
  for (const CypherValue& d : distinct_values(a)) {
    if (count_of(a, d) != count_of(b, d)) return CypherValue::boolean(false);
  }
  return CypherValue::boolean(true);
}

// The distinct values of `a` that `b` has (keep_found) or lacks.
List filter_distinct(const List& a, const List& b, bool keep_found) {
  List out;
  for (CypherValue& d : distinct_values(a)) {
    if (contains_value(b, d) == keep_found) out.push_back(std::move(d));
  }
  return out;
}

CypherValue two_lists(CollOp op, const List& a, const List& b) {
  switch (op) {
    case CollOp::ContainsAll:
      for (const CypherValue& e : b) {
        if (!contains_value(a, e)) return CypherValue::boolean(false);
      }
      return CypherValue::boolean(true);
    case CollOp::ContainsAny:
      for (const CypherValue& e : b) {
        if (contains_value(a, e)) return CypherValue::boolean(true);
      }
      return CypherValue::boolean(false);
    case CollOp::ContainsAllSorted:
      for (const CypherValue& e : b) {
        if (!sorted_contains(a, e)) return CypherValue::boolean(false);
      }
      return CypherValue::boolean(true);
    case CollOp::IsEqualCollection:
      return is_equal_collection(a, b);
    case CollOp::Union: {
      List both = a;
      both.insert(both.end(), b.begin(), b.end());
      return CypherValue::list(distinct_values(both));
    }
    case CollOp::UnionAll: {
      List both = a;
      both.insert(both.end(), b.begin(), b.end());
      return CypherValue::list(std::move(both));
    }
    case CollOp::Subtract:
      return CypherValue::list(filter_distinct(a, b, false));
    case CollOp::RemoveAll: {
      List out;
      for (const CypherValue& e : a) {
        if (!contains_value(b, e)) out.push_back(e.clone());
      }
      return CypherValue::list(std::move(out));
    }
    case CollOp::Intersection:
      return CypherValue::list(filter_distinct(a, b, true));
    case CollOp::Disjunction: {
      List out = filter_distinct(a, b, false);
      for (CypherValue& e : filter_distinct(b, a, false)) out.push_back(std::move(e));
      return CypherValue::list(std::move(out));
    }
    default:
      return CypherValue::null();
  }
}

bool is_two_list(CollOp op) {
  switch (op) {
    case CollOp::ContainsAll:
    case CollOp::ContainsAny:
    case CollOp::ContainsAllSorted:
    case CollOp::IsEqualCollection:
    case CollOp::Union:
    case CollOp::UnionAll:
    case CollOp::Subtract:
    case CollOp::RemoveAll:
    case CollOp::Intersection:
    case CollOp::Disjunction:
      return true;
    default:
      return false;
  }
}

}  // namespace

CypherValue collection_aggregate(CollOp op, std::span<const CypherValue> args) {
  if (is_two_list(op)) {
    const List* a = list_or_none(args, 0);
    const List* b = list_or_none(args, 1);
    if (a == nullptr || b == nullptr) return CypherValue::null();
    return two_lists(op, *a, *b);
  }
  const List* list = list_arg(args, 0);
  if (list == nullptr) return CypherValue::null();
  const CypherValue& value = arg_or_null(args, 1);
  switch (op) {
    case CollOp::Sum:
      return sum(*list);
    case CollOp::SumLongs:
      return sum_longs(*list);
    case CollOp::Avg:
      return average(*list);
    case CollOp::Min:
      return extreme(*list, Ordering::Less);
    case CollOp::Max:
      return extreme(*list, Ordering::Greater);
    case CollOp::Stdev:
      return stdev(*list, bool_arg(args, 1, true));
    case CollOp::RunningTotal:
      return running_total(*list);
    case CollOp::Contains:
      return CypherValue::boolean(contains_value(*list, value));
    case CollOp::ContainsSorted:
      return CypherValue::boolean(sorted_contains(*list, value));
    case CollOp::Occurrences:
      return CypherValue::integer(count_of(*list, value));
    case CollOp::Different:
      return CypherValue::boolean(distinct_values(*list).size() == list->size());
    case CollOp::ContainsDuplicates:
      return CypherValue::boolean(distinct_values(*list).size() < list->size());
    case CollOp::ToSet:
      return CypherValue::list(distinct_values(*list));
    case CollOp::Duplicates: {
      List out;
      for (auto& [d, n] : counted(*list)) {
        if (n >= 2) out.push_back(std::move(d));
      }
      return CypherValue::list(std::move(out));
    }
    case CollOp::DuplicatesWithCount:
    case CollOp::Frequencies: {
      const std::int64_t least = op == CollOp::Frequencies ? 1 : 2;
      List out;
      for (const auto& [d, n] : counted(*list)) {
        if (n >= least) out.push_back(frequency_record(n, d));
      }
      return CypherValue::list(std::move(out));
    }
    case CollOp::FrequenciesAsMap: {
      CypherValue::Map out;
      for (const auto& [d, n] : counted(*list)) {
        out.insert_or_assign(cypher::functions::graph_functions::value_to_string(d),
                             CypherValue::integer(n));
      }
      return CypherValue::map(std::move(out));
    }
    case CollOp::DropDuplicateNeighbors: {
      List out;
      for (const CypherValue& e : *list) {
        if (out.empty() || !cypher::eval::values_equal(out.back(), e)) out.push_back(e.clone());
      }
      return CypherValue::list(std::move(out));
    }
    default:
      return CypherValue::null();
  }
}

}  // namespace lumivale::apoc::functions
