// List, collection and path bodies. Results are new lists; arguments are never changed.
#include "cypher/functions/lists.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/storage/memory_limit.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/values_equal.h"
#include "cypher/functions/strings.h"
#include "platform/process.h"

namespace lumivale::cypher::functions {
namespace {

[[noreturn]] void type_error(std::string message) { throw CypherError::type(std::move(message)); }

const CypherValue::List& require_list(const CypherValue& v, std::string_view message) {
  if (!v.is(ValueKind::List)) type_error(std::string(message));
  return v.as_list();
}

[[noreturn]] void coll_error(std::string_view name, const CypherValue& v) {
  type_error(std::string(name) + "() requires a list, got " + std::string(v.type_name()));
}

CypherValue keys_of(const CypherValue& v) {
  CypherValue::List out;
  if (v.is(ValueKind::Map)) {
    for (const auto& [k, _] : v.as_map()) out.push_back(CypherValue::string(k));
  } else if (v.is(ValueKind::Node) || v.is(ValueKind::Edge)) {
    const core::PropertyMap& props =
        v.is(ValueKind::Node) ? v.as_node().properties : v.as_edge().properties;
    for (const auto& [k, _] : props) out.push_back(CypherValue::string(k));
  } else {
    type_error("keys() requires a node, relationship, or map, got " + std::string(v.type_name()));
  }
  return CypherValue::list(std::move(out));
}

}  // namespace

bool list_fits_memory(unsigned __int128 count, std::uint64_t limit, std::uint64_t physical) {
  if (count > CypherValue::List().max_size()) return false;
  // Without a limit the machine's memory is the bound: the allocation would only be refused once
  // its pages were touched, by the kernel ending the process.
  const std::uint64_t bound = limit != 0 ? limit : physical;
  return bound == 0 || count * sizeof(CypherValue) <= bound;
}

namespace {

CypherValue range(std::span<const CypherValue> args) {
  for (const CypherValue& a : args) {
    if (!a.is(ValueKind::Integer)) type_error("range() requires integer arguments");
  }
  const std::int64_t start = args[0].as_int();
  const std::int64_t end = args[1].as_int();
  const std::int64_t step = args.size() == 3 ? args[2].as_int() : 1;
  if (step == 0) type_error("range() step cannot be zero");
  // The length first: a list that would not fit the memory limit fails before anything is
  // allocated.
  const unsigned __int128 count = range_length(start, end, step);
  if (!list_fits_memory(count, core::memory_limit(), platform::total_physical_memory_bytes())) {
    eval::throw_memory_limit_error();
  }
  eval::reserve_value_bytes(static_cast<std::uint64_t>(count) * sizeof(CypherValue));
  // Reserved, not filled at once: the memory is touched as the values are written, so a list
  // too long for the statement's time ends at its deadline instead of after zeroing gigabytes.
  CypherValue::List out;
  eval::out_of_memory_as_error([&] { out.reserve(static_cast<std::size_t>(count)); });
  std::int64_t v = start;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    if (i % eval::kStepsPerDeadlineTest == 0) eval::count_steps(eval::kStepsPerDeadlineTest);
    out.emplace_back().data().emplace<2>(v);
    // The last value may sit at the edge of the 64-bit range; the next step is never taken then.
    if (i + 1 < static_cast<std::size_t>(count)) v += step;
  }
  return CypherValue::list(std::move(out));
}

CypherValue extreme(std::string_view name, const CypherValue& v, bool min) {
  if (v.is_null()) return v;
  if (!v.is(ValueKind::List)) coll_error(name, v);
  const CypherValue* best = nullptr;
  for (const CypherValue& e : v.as_list()) {
    if (e.is_null()) continue;
    if (best == nullptr) {
      best = &e;
      continue;
    }
    const eval::Ordering o = eval::compare_values(e, *best);
    if ((min && o == eval::Ordering::Less) || (!min && o == eval::Ordering::Greater)) best = &e;
  }
  return best == nullptr ? CypherValue::null() : best->clone();
}

}  // namespace

unsigned __int128 range_length(std::int64_t start, std::int64_t end, std::int64_t step) {
  if (step > 0 && start <= end) {
    const auto span = static_cast<unsigned __int128>(static_cast<__int128>(end) - start);
    return span / static_cast<unsigned __int128>(step) + 1;
  }
  if (step < 0 && start >= end) {
    const auto span = static_cast<unsigned __int128>(static_cast<__int128>(start) - end);
    return span / static_cast<unsigned __int128>(-static_cast<__int128>(step)) + 1;
  }
  return 0;
}

CypherValue list_function(std::string_view name, ListOp op, std::span<const CypherValue> args) {
  const CypherValue& v = args[0];
  switch (op) {
    case ListOp::Size:
      if (v.is_null()) return v;
      if (v.is(ValueKind::String)) {
        return CypherValue::integer(static_cast<std::int64_t>(char_count(v.as_string())));
      }
      if (v.is(ValueKind::List)) {
        return CypherValue::integer(static_cast<std::int64_t>(v.as_list().size()));
      }
      if (v.is(ValueKind::Bytes)) {
        return CypherValue::integer(static_cast<std::int64_t>(v.as_bytes().size()));
      }
      if (v.is(ValueKind::Path)) {
        return CypherValue::integer(static_cast<std::int64_t>(v.as_path().edges.size()));
      }
      type_error("size()/length() requires a string, list, or path, got " +
                 std::string(v.type_name()));
    case ListOp::IsEmpty:
      if (v.is_null()) return v;
      if (v.is(ValueKind::String)) return CypherValue::boolean(v.as_string().empty());
      if (v.is(ValueKind::List)) return CypherValue::boolean(v.as_list().empty());
      if (v.is(ValueKind::Map)) return CypherValue::boolean(v.as_map().empty());
      type_error("isEmpty() requires STRING / LIST / MAP, got " + std::string(v.type_name()));
    case ListOp::Head: {
      if (v.is_null()) return v;
      const auto& l = require_list(v, "head() requires a list");
      return l.empty() ? CypherValue::null() : l.front().clone();
    }
    case ListOp::Last: {
      if (v.is_null()) return v;
      const auto& l = require_list(v, "last() requires a list");
      return l.empty() ? CypherValue::null() : l.back().clone();
    }
    case ListOp::Tail: {
      if (v.is_null()) return v;
      const auto& l = require_list(v, "tail() requires a list");
      if (l.empty()) return CypherValue::list({});
      return CypherValue::list(CypherValue::List(l.begin() + 1, l.end()));
    }
    case ListOp::Nodes:
      if (v.is_null()) return v;
      if (!v.is(ValueKind::Path)) type_error("nodes() requires a path");
      return CypherValue::list(v.as_path().nodes);
    case ListOp::Relationships:
      if (v.is_null()) return v;
      if (!v.is(ValueKind::Path)) type_error("relationships() requires a path");
      return CypherValue::list(v.as_path().edges);
    case ListOp::Keys:
      if (v.is_null()) return v;
      return keys_of(v);
    case ListOp::Range:
      return range(args);
    case ListOp::Sort: {
      if (v.is_null()) return v;
      if (!v.is(ValueKind::List)) coll_error("coll.sort", v);
      CypherValue::List out = v.as_list();
      std::stable_sort(out.begin(), out.end(), [](const CypherValue& a, const CypherValue& b) {
        return eval::compare_values(a, b) == eval::Ordering::Less;
      });
      return CypherValue::list(std::move(out));
    }
    case ListOp::Distinct: {
      if (v.is_null()) return v;
      if (!v.is(ValueKind::List)) coll_error("coll.distinct", v);
      CypherValue::List out;
      for (const CypherValue& e : v.as_list()) {
        bool seen = false;
        for (const CypherValue& kept : out) seen = seen || eval::values_equal(kept, e);
        if (!seen) out.push_back(e.clone());
      }
      return CypherValue::list(std::move(out));
    }
    case ListOp::Flatten: {
      if (v.is_null()) return v;
      if (!v.is(ValueKind::List)) coll_error("coll.flatten", v);
      CypherValue::List out;
      for (const CypherValue& e : v.as_list()) {
        if (e.is(ValueKind::List)) {
          out.insert(out.end(), e.as_list().begin(), e.as_list().end());
        } else {
          out.push_back(e.clone());
        }
      }
      return CypherValue::list(std::move(out));
    }
    case ListOp::Min:
      return extreme(name, v, true);
    case ListOp::Max:
      return extreme(name, v, false);
    case ListOp::IndexOf: {
      if (v.is_null()) return v;
      if (!v.is(ValueKind::List)) coll_error("coll.indexOf", v);
      const auto& l = v.as_list();
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (eval::values_equal(l[i], args[1]))
          return CypherValue::integer(static_cast<std::int64_t>(i));
      }
      return CypherValue::integer(-1);
    }
    case ListOp::Insert: {
      if (v.is_null()) return v;
      if (!v.is(ValueKind::List) || !args[1].is(ValueKind::Integer)) {
        type_error("coll.insert() requires (list, integer, value)");
      }
      CypherValue::List out = v.as_list();
      const auto size = static_cast<std::int64_t>(out.size());
      const std::int64_t at = std::clamp<std::int64_t>(args[1].as_int(), 0, size);
      out.insert(out.begin() + at, args[2].clone());
      return CypherValue::list(std::move(out));
    }
    case ListOp::Remove: {
      if (v.is_null()) return v;
      if (!v.is(ValueKind::List) || !args[1].is(ValueKind::Integer)) {
        type_error("coll.remove() requires (list, integer [, integer])");
      }
      std::int64_t count = 1;
      if (args.size() == 3 && args[2].is(ValueKind::Integer))
        count = std::max<std::int64_t>(args[2].as_int(), 0);
      CypherValue::List out = v.as_list();
      const auto size = static_cast<std::int64_t>(out.size());
      const std::int64_t index = args[1].as_int();
      if (index >= 0 && index < size) {
        const std::int64_t end = count > size - index ? size : index + count;
        out.erase(out.begin() + index, out.begin() + end);
      }
      return CypherValue::list(std::move(out));
    }
  }
  throw CypherError::semantic("unknown function: " + std::string(name));
}

}  // namespace lumivale::cypher::functions
