#include "cypher/eval/compute_aggregate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "cypher/cypher_error.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"

namespace lumivale::cypher::eval {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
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

std::vector<double> numbers_of(const std::vector<CypherValue>& values, std::string_view function) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    if (!is_number(v)) fail_numeric(function, v);
    out.push_back(as_number(v));
  }
  return out;
}

CypherValue sum_of(const std::vector<CypherValue>& values) {
  __int128 int_total = 0;
  double float_total = 0.0;
  bool saw_float = false;
  for (const auto& v : values) {
    if (v.is(ValueKind::Integer)) {
      int_total += v.as_int();
      float_total += static_cast<double>(v.as_int());
    } else if (v.is(ValueKind::Float)) {
      float_total += v.as_float();
      saw_float = true;
    } else {
      fail_numeric("sum()", v);
    }
  }
  if (saw_float) return CypherValue::floating(float_total);
  return CypherValue::integer(checked_integer_total(int_total));
}

CypherValue avg_of(const std::vector<CypherValue>& values) {
  if (values.empty()) return CypherValue::null();
  double total = 0.0;
  for (const auto& v : values) {
    if (!is_number(v)) fail_numeric("avg()", v);
    total += as_number(v);
  }
  return CypherValue::floating(total / static_cast<double>(values.size()));
}

CypherValue best_of(std::vector<CypherValue>& values, Ordering wins) {
  if (values.empty()) return CypherValue::null();
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (compare_values(values[i], values[best]) == wins) best = i;
  }
  return std::move(values[best]);
}

CypherValue deviation_of(const std::vector<CypherValue>& values, bool sample) {
  const std::size_t n = values.size();
  if (n == 0 || (sample && n < 2)) return CypherValue::floating(0.0);
  const std::vector<double> xs = numbers_of(values, sample ? "stDev()" : "stDevP()");
  double sum = 0.0;
  for (double x : xs) sum += x;
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (double x : xs) squares += (x - mean) * (x - mean);
  return CypherValue::floating(std::sqrt(squares / static_cast<double>(sample ? n - 1 : n)));
}

std::int64_t float_to_integer(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

CypherValue percentile_of(const std::vector<CypherValue>& values, bool continuous,
                          const std::vector<ast::Expr>& args, GroupRows rows,
                          const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (values.empty()) return CypherValue::null();
  const std::string p_name = continuous ? "percentileCont()" : "percentileDisc()";
  if (args.size() < 2) throw CypherError::type(p_name + " requires two arguments");
  const CypherValue pv = eval_expr(args[1], *rows.front(), graph, layout);
  if (!is_number(pv)) throw CypherError::type(p_name + " requires a numeric percentile");
  const double p = as_number(pv);
  if (!(p >= 0.0 && p <= 1.0)) {
    throw CypherError::semantic(p_name + " percentile must be between 0.0 and 1.0");
  }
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

CypherValue compute_aggregate(std::string_view name_as_written, bool distinct,
                              const std::vector<ast::Expr>& args, GroupRows rows,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  const std::string name = lower_ascii(name_as_written);
  if (name == "count" && distinct && !args.empty()) {
    std::unordered_set<std::string> keys;
    for (const frame::Row* row : rows) {
      CypherValue v = eval_expr(args[0], *row, graph, layout);
      if (!v.is_null()) keys.insert(key_bytes(v));
    }
    return CypherValue::integer(static_cast<std::int64_t>(keys.size()));
  }
  if (args.empty()) return CypherValue::integer(static_cast<std::int64_t>(rows.size()));

  std::vector<CypherValue> values;
  values.reserve(rows.size());
  std::unordered_set<std::string> seen;
  for (const frame::Row* row : rows) {
    CypherValue v = eval_expr(args[0], *row, graph, layout);
    // The key decides duplicates before nulls go: a null never shares a key with a value.
    if (distinct && !seen.insert(key_bytes(v)).second) continue;
    if (!v.is_null()) values.push_back(std::move(v));
  }

  if (name == "count") return CypherValue::integer(static_cast<std::int64_t>(values.size()));
  if (name == "sum") return sum_of(values);
  if (name == "avg") return avg_of(values);
  if (name == "min") return best_of(values, Ordering::Less);
  if (name == "max") return best_of(values, Ordering::Greater);
  if (name == "collect") return CypherValue::list(std::move(values));
  if (name == "stdev") return deviation_of(values, true);
  if (name == "stdevp") return deviation_of(values, false);
  if (name == "percentilecont") return percentile_of(values, true, args, rows, graph, layout);
  if (name == "percentiledisc") return percentile_of(values, false, args, rows, graph, layout);
  throw CypherError::semantic("unknown aggregate function: " + std::string(name_as_written));
}

CypherValue compute_aggregate(const ast::FunctionCall& call, GroupRows rows,
                              const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  return compute_aggregate(call.name, call.distinct, call.args, rows, graph, layout);
}

}  // namespace lumivale::cypher::eval
