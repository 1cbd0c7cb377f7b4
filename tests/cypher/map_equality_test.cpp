// Map equality inside the two-valued value equality: same keys (as bytes) and equal values under
// each, however the maps were built; never null.
#include <gtest/gtest.h>

#include <cmath>

#include "cypher/eval/values_equal.h"

using namespace lumivale::cypher;

namespace {

CypherValue map(std::initializer_list<std::pair<const std::string, CypherValue>> entries) {
  return CypherValue::map(CypherValue::Map(entries));
}
CypherValue i(std::int64_t v) { return CypherValue::integer(v); }
CypherValue f(double v) { return CypherValue::floating(v); }
CypherValue null() { return CypherValue::null(); }

TEST(MapEquality, KeysAndValues) {
  struct Case {
    const char* what;
    CypherValue a;
    CypherValue b;
    bool equal;
  };
  CypherValue built_backwards = CypherValue::map({});
  built_backwards.as_map().emplace("b", i(2));
  built_backwards.as_map().emplace("a", i(1));
  const Case cases[] = {
      {"two empty maps", map({}), map({}), true},
      {"integer and float by number", map({{"a", i(1)}}), map({{"a", f(1.0)}}), true},
      {"null under a key is a value", map({{"a", null()}}), map({{"a", null()}}), true},
      {"null differs from zero", map({{"a", null()}}), map({{"a", i(0)}}), false},
      {"a null entry still counts", map({{"a", null()}}), map({}), false},
      {"extra null entry", map({{"a", i(1)}}), map({{"a", i(1)}, {"b", null()}}), false},
      {"different key", map({{"a", i(1)}}), map({{"b", i(1)}}), false},
      {"keys are bytes", map({{"a", i(1)}}), map({{"A", i(1)}}), false},
      {"build order plays no part", map({{"a", i(1)}, {"b", i(2)}}), built_backwards, true},
      {"nested maps", map({{"a", map({{"b", i(1)}})}}), map({{"a", map({{"b", f(1.0)}})}}), true},
      {"nested lists keep order", map({{"a", CypherValue::list({i(1), i(2)})}}),
       map({{"a", CypherValue::list({i(2), i(1)})}}), false},
      {"NaN differs from itself", map({{"a", f(std::nan(""))}}), map({{"a", f(std::nan(""))}}),
       false},
      {"a map and null", map({}), null(), false},
      {"a map and a list", map({}), CypherValue::list({}), false},
      {"a map and a string", map({{"a", i(1)}}), CypherValue::string("{a: 1}"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eval::values_equal(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(eval::values_equal(c.b, c.a), c.equal) << c.what << " (swapped)";
  }
}

}  // namespace
