// Value ordering by kind, then by kind rank.
#include "cypher/eval/compare_values.h"

#include <cmath>

namespace lumivale::cypher::eval {
namespace {

template <class T>
Ordering order(const T& a, const T& b) {
  if (a < b) return Ordering::Less;
  if (b < a) return Ordering::Greater;
  return Ordering::Equal;
}

std::optional<Ordering> order_floats(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::nullopt;
  return order(a, b);
}

std::uint8_t kind_rank(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Map:
    case ValueKind::Bytes:
      return 0;
    case ValueKind::Node:
    case ValueKind::NodeRef:
      return 1;
    case ValueKind::Edge:
    case ValueKind::EdgeRef:
      return 2;
    case ValueKind::List:
      return 3;
    case ValueKind::Path:
      return 4;
    case ValueKind::String:
      return 5;
    case ValueKind::Bool:
      return 6;
    case ValueKind::Float:
      return std::isnan(v.as_float()) ? 8 : 7;
    case ValueKind::Null:
      return 9;
    default:
      return 7;  // integers and temporal kinds
  }
}

std::int64_t time_utc_nanos(const temporal::CypherTime& t) {
  return static_cast<std::int64_t>(t.nanos) -
         static_cast<std::int64_t>(t.offset_secs) * temporal::kNanosPerSecond;
}

// Rank-7 values fall into sub-kinds that compare_same_kind relates only among themselves.
std::uint8_t scalar_sub_kind(ValueKind k) {
  switch (k) {
    case ValueKind::Integer:
    case ValueKind::Float:
      return 0;
    case ValueKind::Date:
      return 1;
    case ValueKind::LocalTime:
      return 2;
    case ValueKind::Time:
      return 3;
    case ValueKind::LocalDateTime:
      return 4;
    case ValueKind::DateTime:
      return 5;
    default:
      return 6;  // durations
  }
}

Ordering order_int_float(std::int64_t i, double d) { return order_integer_float(i, d); }

Ordering order_numbers(const CypherValue& a, const CypherValue& b) {
  const bool ai = a.is(ValueKind::Integer);
  const bool bi = b.is(ValueKind::Integer);
  if (ai && bi) return order(a.as_int(), b.as_int());
  if (!ai && !bi) return order(a.as_float(), b.as_float());
  if (ai) return order_int_float(a.as_int(), b.as_float());
  return static_cast<Ordering>(-static_cast<int>(order_int_float(b.as_int(), a.as_float())));
}

}  // namespace

std::optional<Ordering> compare_same_kind(const CypherValue& a, const CypherValue& b) {
  const ValueKind kb = b.kind();
  switch (a.kind()) {
    case ValueKind::Null:
      if (kb == ValueKind::Null) return Ordering::Equal;
      return std::nullopt;
    case ValueKind::Bool:
      if (kb == ValueKind::Bool) return order(a.as_bool(), b.as_bool());
      return std::nullopt;
    case ValueKind::Integer:
      if (kb == ValueKind::Integer) return order(a.as_int(), b.as_int());
      if (kb == ValueKind::Float) {
        if (std::isnan(b.as_float())) return std::nullopt;
        return order_integer_float(a.as_int(), b.as_float());
      }
      return std::nullopt;
    case ValueKind::Float:
      if (kb == ValueKind::Float) return order_floats(a.as_float(), b.as_float());
      if (kb == ValueKind::Integer) {
        if (std::isnan(a.as_float())) return std::nullopt;
        return static_cast<Ordering>(
            -static_cast<int>(order_integer_float(b.as_int(), a.as_float())));
      }
      return std::nullopt;
    case ValueKind::String:
      if (kb == ValueKind::String) return order(a.as_string(), b.as_string());
      return std::nullopt;
    case ValueKind::Date:
      if (kb != ValueKind::Date) return std::nullopt;
      return order(temporal::day_number(a.as_date().date, a.as_date().cycles),
                   temporal::day_number(b.as_date().date, b.as_date().cycles));
    case ValueKind::LocalTime:
      if (kb != ValueKind::LocalTime) return std::nullopt;
      return order(a.as_local_time().nanos, b.as_local_time().nanos);
    case ValueKind::Time:
      if (kb != ValueKind::Time) return std::nullopt;
      return order(time_utc_nanos(a.as_time()), time_utc_nanos(b.as_time()));
    case ValueKind::LocalDateTime: {
      if (kb != ValueKind::LocalDateTime) return std::nullopt;
      const auto& x = a.as_local_date_time();
      const auto& y = b.as_local_date_time();
      auto days =
          order(temporal::day_number(x.date, x.cycles), temporal::day_number(y.date, y.cycles));
      if (days != Ordering::Equal) return days;
      return order(x.nanos, y.nanos);
    }
    case ValueKind::DateTime:
      if (kb != ValueKind::DateTime) return std::nullopt;
      return order(temporal::instant_nanos(a.as_date_time()),
                   temporal::instant_nanos(b.as_date_time()));
    default:
      return std::nullopt;
  }
}

Ordering compare_values(const CypherValue& a, const CypherValue& b) {
  if (a.is(ValueKind::List) && b.is(ValueKind::List)) {
    const auto& la = a.as_list();
    const auto& lb = b.as_list();
    const std::size_t n = std::min(la.size(), lb.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Ordering o = compare_values(la[i], lb[i]);
      if (o != Ordering::Equal) return o;
    }
    return order(la.size(), lb.size());
  }
  if (auto o = compare_same_kind(a, b)) return *o;
  return order(kind_rank(a), kind_rank(b));
}

Ordering compare_for_sort(const CypherValue& a, const CypherValue& b) {
  // The common case of sort keys: two numbers of one kind.
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  const bool num_a =
      ka == ValueKind::Integer || (ka == ValueKind::Float && !std::isnan(a.as_float()));
  const bool num_b =
      kb == ValueKind::Integer || (kb == ValueKind::Float && !std::isnan(b.as_float()));
  if (num_a && num_b) return order_numbers(a, b);
  if (ka == ValueKind::String && kb == ValueKind::String)
    return order(a.as_string(), b.as_string());
  const std::uint8_t ra = kind_rank(a);
  const std::uint8_t rb = kind_rank(b);
  if (ra != rb) return order(ra, rb);
  if (ra == 3) {
    const auto& la = a.as_list();
    const auto& lb = b.as_list();
    const std::size_t n = std::min(la.size(), lb.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Ordering o = compare_for_sort(la[i], lb[i]);
      if (o != Ordering::Equal) return o;
    }
    return order(la.size(), lb.size());
  }
  if (ra != 7) return compare_same_kind(a, b).value_or(Ordering::Equal);
  const std::uint8_t sa = scalar_sub_kind(a.kind());
  const std::uint8_t sb = scalar_sub_kind(b.kind());
  if (sa != sb) return order(sa, sb);
  if (sa == 0) return order_numbers(a, b);
  return compare_same_kind(a, b).value_or(Ordering::Equal);
}

}  // namespace lumivale::cypher::eval
