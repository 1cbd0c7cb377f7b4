// How deeply a value built by a statement may nest lists and maps. Copying, comparing, hashing,
// encoding and freeing a value each recurse once per level, so every value that exists stays
// within kMaxNestingDepth levels: each builder that wraps values into a new list or map tests the
// values it wraps, and since those are within the bound already, only a wrap can pass it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/nesting_limit.h"

namespace lumivale::cypher::eval {

inline constexpr std::size_t kMaxValueNesting = static_cast<std::size_t>(kMaxNestingDepth);

// Within its scope the builders leave the bound to `builder`, which measures what it keeps after
// every step (reduce: a step may wrap its accumulator and unwrap it again, as in `[[s]][0]`), up
// to kStepHeadroom levels more; a refusal past those names `builder`.
class NestingBuilderScope {
 public:
  static constexpr std::size_t kStepHeadroom = 16;
  explicit NestingBuilderScope(const char* builder);
  ~NestingBuilderScope();
  NestingBuilderScope(const NestingBuilderScope&) = delete;
  NestingBuilderScope& operator=(const NestingBuilderScope&) = delete;

 private:
  const char* outer_;
};

// Refuses a result of `depth` levels for `builder` unless a NestingBuilderScope takes it over.
void refuse_nesting(std::size_t depth, std::string_view builder);

// The levels of lists and maps in `value` (0 for any other value), walked without recursion and
// given up once past kMaxValueNesting + NestingBuilderScope::kStepHeadroom.
std::size_t nesting_depth(const CypherValue& value);

// "<builder> builds a value nested too deeply (more than 1000 levels of lists and maps)".
std::string nested_too_deeply_message(std::string_view builder);
[[noreturn]] void throw_nested_too_deeply(std::string_view builder);

// Throws the Runtime nesting error unless `element` may become an element of a new list or map:
// scalars always may, a list or map only below the bound. Costs a walk over the element's
// nested lists and maps, nothing for a scalar.
inline void check_nestable(const CypherValue& element, std::string_view builder) {
  if (element.is(ValueKind::List) || element.is(ValueKind::Map)) {
    const std::size_t depth = nesting_depth(element) + 1;
    if (depth > kMaxValueNesting) [[unlikely]] {
      refuse_nesting(depth, builder);
    }
  }
}

// Throws the Runtime nesting error when `value` (a builder's result) passes the bound.
inline void check_nesting(const CypherValue& value, std::string_view builder) {
  if (value.is(ValueKind::List) || value.is(ValueKind::Map)) {
    const std::size_t depth = nesting_depth(value);
    if (depth > kMaxValueNesting) [[unlikely]] {
      refuse_nesting(depth, builder);
    }
  }
}

}  // namespace lumivale::cypher::eval
