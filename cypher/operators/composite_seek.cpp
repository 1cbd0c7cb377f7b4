// Composite seek keys: the cross product of each component's equal index keys.
#include "cypher/operators/composite_seek.h"

#include <cmath>
#include <string>

#include "core/graph/composite_key.h"
#include "core/graph/stored_text.h"

namespace lumivale::cypher::operators {
namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// The index keys equal to one value.
std::vector<core::IndexKey> equal_keys(const CypherValue& v) {
  std::vector<core::IndexKey> out;
  if (v.is(ValueKind::Bool)) {
    out.emplace_back(v.as_bool());
  } else if (v.is(ValueKind::String)) {
    out.emplace_back(core::stored_user_text(v.as_string()));
  } else if (v.is(ValueKind::Integer)) {
    const std::int64_t i = v.as_int();
    out.emplace_back(i);
    const double f = static_cast<double>(i);
    // Only a float that is exactly this integer equals it.
    if (f >= -kTwoTo63 && f < kTwoTo63 && static_cast<std::int64_t>(f) == i) {
      out.emplace_back(f);
      if (i == 0) out.emplace_back(-0.0);
    }
  } else if (v.is(ValueKind::Float)) {
    const double f = v.as_float();
    if (std::isnan(f)) return out;
    out.emplace_back(f);
    if (f == 0) out.emplace_back(std::signbit(f) ? 0.0 : -0.0);
    if (std::floor(f) == f && f >= -kTwoTo63 && f < kTwoTo63) {
      out.emplace_back(static_cast<std::int64_t>(f));
    }
  }
  return out;
}

}  // namespace

std::vector<core::IndexKey> composite_seek_keys(std::span<const CypherValue> values) {
  std::vector<std::vector<core::IndexKey>> parts;
  for (const CypherValue& v : values) {
    parts.push_back(equal_keys(v));
    if (parts.back().empty()) return {};
  }
  std::vector<core::IndexKey> out;
  std::vector<std::size_t> choice(parts.size(), 0);
  while (true) {
    std::vector<core::IndexKey> picked;
    for (std::size_t i = 0; i < parts.size(); ++i) picked.push_back(parts[i][choice[i]]);
    out.emplace_back(core::encode_composite_key(picked));
    // Next combination, the last component fastest.
    std::size_t i = parts.size();
    while (i > 0 && ++choice[i - 1] == parts[i - 1].size()) choice[--i] = 0;
    if (i == 0) break;
  }
  return out;
}

}  // namespace lumivale::cypher::operators
