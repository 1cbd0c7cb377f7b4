// The bounded walk over a value's lists and maps.
#include "cypher/eval/value_nesting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cypher/cypher_error.h"

namespace lumivale::cypher::eval {
namespace {

constinit thread_local const char* t_builder = nullptr;

}  // namespace

NestingBuilderScope::NestingBuilderScope(const char* builder) : outer_(t_builder) {
  t_builder = builder;
}
NestingBuilderScope::~NestingBuilderScope() { t_builder = outer_; }

std::size_t nesting_depth(const CypherValue& value) {
  auto nests = [](const CypherValue& v) { return v.is(ValueKind::List) || v.is(ValueKind::Map); };
  std::size_t deepest = 0;
  std::vector<std::pair<const CypherValue*, std::size_t>> pending;
  if (nests(value)) pending.emplace_back(&value, 1);
  while (!pending.empty() && deepest <= kMaxValueNesting + NestingBuilderScope::kStepHeadroom) {
    const auto [v, level] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, level);
    if (v->is(ValueKind::List)) {
      for (const CypherValue& e : v->as_list()) {
        if (nests(e)) pending.emplace_back(&e, level + 1);
      }
    } else {
      for (const auto& entry : v->as_map()) {
        if (nests(entry.second)) pending.emplace_back(&entry.second, level + 1);
      }
    }
  }
  return deepest;
}

std::string nested_too_deeply_message(std::string_view builder) {
  return std::string(builder) + " builds a value nested too deeply (more than " +
         std::to_string(kMaxValueNesting) + " levels of lists and maps)";
}

void throw_nested_too_deeply(std::string_view builder) {
  throw CypherError::runtime(nested_too_deeply_message(builder));
}

void refuse_nesting(std::size_t depth, std::string_view builder) {
  if (t_builder == nullptr) throw_nested_too_deeply(builder);
  if (depth > kMaxValueNesting + NestingBuilderScope::kStepHeadroom) {
    throw_nested_too_deeply(t_builder);
  }
}

}  // namespace lumivale::cypher::eval
