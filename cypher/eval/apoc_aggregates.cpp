#include "cypher/eval/apoc_aggregates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "cypher/apoc_base/collect_entities.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/eval/values_equal.h"

namespace lumivale::cypher::eval {
namespace {

bool is_number(const CypherValue& v) { return v.is(ValueKind::Integer) || v.is(ValueKind::Float); }
double as_number(const CypherValue& v) {
  return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

// Truncation toward zero, clamped to the 64-bit range, NaN as 0.
std::int64_t to_integer(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// A number as INTEGER when every value of the list was one (an empty list counts), else FLOAT.
CypherValue by_flag(double d, bool all_integers) {
  return all_integers ? CypherValue::integer(to_integer(d)) : CypherValue::floating(d);
}

bool all_integers(const std::vector<CypherValue>& values) {
  return std::all_of(values.begin(), values.end(),
                     [](const CypherValue& v) { return v.is(ValueKind::Integer); });
}

// `charge` takes the numbers and the stable sort's buffer (as many again at most).
std::vector<double> sorted_numbers(const std::vector<CypherValue>& values, MemoryCharge& charge) {
  charge.add(2 * values.size() * sizeof(double));
  std::vector<double> xs = collect_numbers_as_f64(values);
  // A comparison with NaN is false both ways, so NaN counts as equal to everything.
  std::stable_sort(xs.begin(), xs.end(), [](double a, double b) { return a < b; });
  return xs;
}

// Nearest rank: p = 0 and p below 0 or NaN take the first number, p above 1 the last.
std::size_t nearest_rank(double p, std::size_t m) {
  if (p == 0.0) return 0;
  const double rank = std::ceil(p * static_cast<double>(m)) - 1.0;
  if (!(rank > 0.0)) return 0;
  return rank >= static_cast<double>(m - 1) ? m - 1 : static_cast<std::size_t>(rank);
}

CypherValue percentile_lookup(const std::vector<double>& percentiles,
                              const std::vector<double>& sorted, bool all_integers) {
  CypherValue::List out;
  for (double p : percentiles) {
    out.push_back(sorted.empty() ? CypherValue::null()
                                 : by_flag(sorted[nearest_rank(p, sorted.size())], all_integers));
  }
  return CypherValue::list(std::move(out));
}

const std::vector<double> kDefaultPercentiles = {0.5, 0.75, 0.9, 0.95, 0.99};
const char* const kDefaultPercentileKeys[] = {"0.5", "0.75", "0.9", "0.95", "0.99"};

std::vector<CypherValue> dedupe_values(std::vector<CypherValue> values) {
  std::vector<CypherValue> kept;
  for (CypherValue& v : values) {
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const CypherValue& k) { return values_equal(k, v); });
    if (!seen) kept.push_back(std::move(v));
  }
  return kept;
}

CypherValue statistics(const std::vector<CypherValue>& values) {
  MemoryCharge sorting;
  const std::vector<double> xs = sorted_numbers(values, sorting);
  CypherValue::Map map;
  map.emplace("total", CypherValue::integer(static_cast<std::int64_t>(xs.size())));
  if (xs.empty()) return CypherValue::map(std::move(map));
  const bool integers = all_integers(values);
  map.emplace("min", by_flag(xs.front(), integers));
  map.emplace("max", by_flag(xs.back(), integers));
  double min_non_zero = std::numeric_limits<double>::max();
  for (double x : xs) {
    if (x != 0.0) {
      min_non_zero = x;
      break;
    }
  }
  map.emplace("minNonZero", CypherValue::floating(min_non_zero));
  double sum = 0.0;
  for (double x : xs) sum += x;
  const double mean = sum / static_cast<double>(xs.size());
  double squares = 0.0;
  for (double x : xs) squares += (x - mean) * (x - mean);
  map.emplace("mean", CypherValue::floating(mean));
  map.emplace("stdev", CypherValue::floating(std::sqrt(squares / static_cast<double>(xs.size()))));
  for (std::size_t i = 0; i < kDefaultPercentiles.size(); ++i) {
    map.emplace(kDefaultPercentileKeys[i],
                by_flag(xs[nearest_rank(kDefaultPercentiles[i], xs.size())], integers));
  }
  return CypherValue::map(std::move(map));
}

}  // namespace

std::optional<ApocAggregate> apoc_aggregate_of(std::string_view name) {
  static constexpr std::pair<std::string_view, ApocAggregate> kNames[] = {
      {"apoc.agg.nth", ApocAggregate::Nth},
      {"apoc.agg.first", ApocAggregate::First},
      {"apoc.agg.last", ApocAggregate::Last},
      {"apoc.agg.slice", ApocAggregate::Slice},
      {"apoc.agg.graph", ApocAggregate::Graph},
      {"apoc.agg.median", ApocAggregate::Median},
      {"apoc.agg.product", ApocAggregate::Product},
      {"apoc.agg.maxitems", ApocAggregate::MaxItems},
      {"apoc.agg.minitems", ApocAggregate::MinItems},
      {"apoc.agg.statistics", ApocAggregate::Statistics},
      {"apoc.agg.percentiles", ApocAggregate::Percentiles},
  };
  for (const auto& [text, function] : kNames) {
    if (text == name) return function;
  }
  return std::nullopt;
}

std::vector<double> collect_numbers_as_f64(const std::vector<CypherValue>& values) {
  std::vector<double> xs;
  xs.reserve(values.size());
  for (const CypherValue& v : values) {
    if (is_number(v)) xs.push_back(as_number(v));
  }
  return xs;
}

CypherValue finish_apoc_aggregate(ApocAggregate function, std::vector<CypherValue> values,
                                  const std::vector<ast::Expr>& args, const frame::Row* first,
                                  const core::GraphAccess& graph,
                                  const frame::FrameLayout& layout) {
  const auto argument = [&](std::size_t i) { return eval_expr(args[i], *first, graph, layout); };
  const auto integer_argument = [&](std::size_t i) -> std::optional<std::int64_t> {
    if (args.size() <= i) return std::nullopt;
    const CypherValue v = argument(i);
    if (!v.is(ValueKind::Integer)) return std::nullopt;
    return v.as_int();
  };
  switch (function) {
    case ApocAggregate::Nth: {
      if (!first) return CypherValue::null();
      const std::int64_t index = integer_argument(1).value_or(0);
      if (index < 0 || static_cast<std::uint64_t>(index) >= values.size()) {
        return CypherValue::null();
      }
      return std::move(values[static_cast<std::size_t>(index)]);
    }
    case ApocAggregate::First:
      return values.empty() ? CypherValue::null() : std::move(values.front());
    case ApocAggregate::Last:
      return values.empty() ? CypherValue::null() : std::move(values.back());
    case ApocAggregate::Slice: {
      if (!first) return CypherValue::list({});
      const std::size_t n = values.size();
      const std::int64_t from_arg = integer_argument(1).value_or(0);
      const std::size_t from = from_arg > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                                  static_cast<std::uint64_t>(from_arg), n))
                                            : 0;
      std::size_t end = n;
      if (const auto length = integer_argument(2); length && *length >= 0) {
        end = std::min<std::uint64_t>(from + static_cast<std::uint64_t>(*length), n);
      }
      if (end <= from) return CypherValue::list({});
      return CypherValue::list(CypherValue::List(std::make_move_iterator(values.begin() + from),
                                                 std::make_move_iterator(values.begin() + end)));
    }
    case ApocAggregate::Graph: {
      std::vector<CypherValue> nodes;
      std::vector<CypherValue> relationships;
      for (const CypherValue& v : values) {
        apoc_base::collect_nodes_and_relationships(v, nodes, relationships);
      }
      CypherValue::Map map;
      map.emplace("nodes", CypherValue::list(dedupe_values(std::move(nodes))));
      map.emplace("relationships", CypherValue::list(dedupe_values(std::move(relationships))));
      return CypherValue::map(std::move(map));
    }
    case ApocAggregate::Median: {
      MemoryCharge sorting;
      const std::vector<double> xs = sorted_numbers(values, sorting);
      const std::size_t m = xs.size();
      if (m == 0) return CypherValue::null();
      if (m % 2 == 1) return CypherValue::floating(xs[m / 2]);
      return CypherValue::floating((xs[m / 2 - 1] + xs[m / 2]) * 0.5);
    }
    case ApocAggregate::Product: {
      if (values.empty()) return CypherValue::floating(0.0);
      MemoryCharge numbers;
      numbers.add(values.size() * sizeof(double));
      double product = 1.0;
      for (double x : collect_numbers_as_f64(values)) product *= x;
      return by_flag(product, all_integers(values));
    }
    case ApocAggregate::Statistics:
      return statistics(values);
    case ApocAggregate::Percentiles: {
      std::vector<double> percentiles = kDefaultPercentiles;
      if (args.size() > 1) {
        // Without rows the list is read from a row of nulls, so the answer keeps its length.
        const CypherValue list =
            first ? argument(1)
                  : eval_expr(args[1], frame::acquire_row(layout.size()), graph, layout);
        if (list.is(ValueKind::List)) percentiles = collect_numbers_as_f64(list.as_list());
      }
      MemoryCharge sorting;
      return percentile_lookup(percentiles, sorted_numbers(values, sorting), all_integers(values));
    }
    case ApocAggregate::MaxItems:
    case ApocAggregate::MinItems:
      break;
  }
  return CypherValue::null();
}

}  // namespace lumivale::cypher::eval
