// Value equality by kind.
#include "cypher/eval/values_equal.h"

#include <cmath>

#include "cypher/eval/compare_values.h"

namespace lumivale::cypher::eval {
namespace {

using temporal::kNanosPerSecond;

std::int64_t time_utc_nanos(const temporal::CypherTime& t) {
  return static_cast<std::int64_t>(t.nanos) -
         static_cast<std::int64_t>(t.offset_secs) * kNanosPerSecond;
}

// Exact: converting the integer to a double would make 2^53 + 1 equal 2^53 as a float while the
// two integers differ, so =, DISTINCT, grouping and the sort would disagree.
bool int_equals_float(std::int64_t i, double d) {
  return !std::isnan(d) && order_integer_float(i, d) == Ordering::Equal;
}

bool same_sequence(const std::vector<CypherValue>& a, const std::vector<CypherValue>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!values_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool values_equal(const CypherValue& a, const CypherValue& b) {
  const ValueKind kb = b.kind();
  switch (a.kind()) {
    case ValueKind::Null:
      return kb == ValueKind::Null;
    case ValueKind::Bool:
      return kb == ValueKind::Bool && a.as_bool() == b.as_bool();
    case ValueKind::Integer:
      if (kb == ValueKind::Integer) return a.as_int() == b.as_int();
      return kb == ValueKind::Float && int_equals_float(a.as_int(), b.as_float());
    case ValueKind::Float:
      if (kb == ValueKind::Float) return a.as_float() == b.as_float();
      return kb == ValueKind::Integer && int_equals_float(b.as_int(), a.as_float());
    case ValueKind::String:
      return kb == ValueKind::String && a.as_string() == b.as_string();
    case ValueKind::List:
      return kb == ValueKind::List && same_sequence(a.as_list(), b.as_list());
    case ValueKind::Map: {
      if (kb != ValueKind::Map) return false;
      const auto& ma = a.as_map();
      const auto& mb = b.as_map();
      if (ma.size() != mb.size()) return false;
      for (auto ia = ma.begin(), ib = mb.begin(); ia != ma.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !values_equal(ia->second, ib->second)) return false;
      }
      return true;
    }
    case ValueKind::Node:
    case ValueKind::NodeRef: {
      auto id = [](const CypherValue& v) {
        return v.is(ValueKind::Node) ? v.as_node().id : v.as_node_ref().id;
      };
      return (kb == ValueKind::Node || kb == ValueKind::NodeRef) && id(a) == id(b);
    }
    case ValueKind::Edge:
    case ValueKind::EdgeRef: {
      auto id = [](const CypherValue& v) {
        return v.is(ValueKind::Edge) ? v.as_edge().id : v.as_edge_ref().id;
      };
      return (kb == ValueKind::Edge || kb == ValueKind::EdgeRef) && id(a) == id(b);
    }
    case ValueKind::Path:
      return kb == ValueKind::Path && same_sequence(a.as_path().nodes, b.as_path().nodes) &&
             same_sequence(a.as_path().edges, b.as_path().edges);
    case ValueKind::Bytes:
      return false;
    case ValueKind::Date:
      return kb == ValueKind::Date &&
             temporal::day_number(a.as_date().date, a.as_date().cycles) ==
                 temporal::day_number(b.as_date().date, b.as_date().cycles);
    case ValueKind::LocalTime:
      return kb == ValueKind::LocalTime && a.as_local_time().nanos == b.as_local_time().nanos;
    case ValueKind::Time:
      return kb == ValueKind::Time && time_utc_nanos(a.as_time()) == time_utc_nanos(b.as_time());
    case ValueKind::LocalDateTime: {
      if (kb != ValueKind::LocalDateTime) return false;
      const auto& x = a.as_local_date_time();
      const auto& y = b.as_local_date_time();
      return temporal::day_number(x.date, x.cycles) == temporal::day_number(y.date, y.cycles) &&
             x.nanos == y.nanos;
    }
    case ValueKind::DateTime:
      return kb == ValueKind::DateTime &&
             temporal::instant_nanos(a.as_date_time()) == temporal::instant_nanos(b.as_date_time());
    case ValueKind::Duration: {
      if (kb != ValueKind::Duration) return false;
      const auto& x = a.as_duration();
      const auto& y = b.as_duration();
      return x.months == y.months && x.days == y.days &&
             temporal::total_nanos(x) == temporal::total_nanos(y);
    }
  }
  return false;
}

bool values_equal_fast(const CypherValue& a, const CypherValue& b) {
  if (a.is_null()) return b.is_null();
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case ValueKind::Bool:
        return a.as_bool() == b.as_bool();
      case ValueKind::Integer:
        return a.as_int() == b.as_int();
      case ValueKind::Float:
        return a.as_float() == b.as_float();
      case ValueKind::String:
        return a.as_string() == b.as_string();
      default:
        break;
    }
  }
  return values_equal(a, b);
}

}  // namespace lumivale::cypher::eval
