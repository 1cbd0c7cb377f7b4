// The exact text of composite keys and the component lookup from a property buffer.
#include "core/graph/composite_key.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/interner.h"
#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

TEST(composite_key, ExactText) {
  struct Case {
    std::vector<IndexKey> parts;
    std::string text;
  } cases[] = {
      {{B(true), I(42), F(1.5), S("ab")},
       "b:1\x1Fi:42\x1F"
       "f:3ff8000000000000\x1Fs:2:ab"},
      {{B(false)}, "b:0"},
      {{I(-5)}, "i:-5"},
      {{I(0)}, "i:0"},
      {{I(std::numeric_limits<std::int64_t>::min())}, "i:-9223372036854775808"},
      {{I(1), F(1.0)},
       "i:1\x1F"
       "f:3ff0000000000000"},
      {{I(1), I(1)}, "i:1\x1Fi:1"},
      {{F(-0.0), F(0.0)},
       "f:8000000000000000\x1F"
       "f:0000000000000000"},
      {{S("a:b"), S("")}, "s:3:a:b\x1Fs:0:"},
      {{S("\xc3\xa9")}, "s:2:\xc3\xa9"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_composite_key(c.parts), c.text);
}

TEST(composite_key, FromPropertyBuffer) {
  Interner names;
  auto intern = [&](std::string_view n) { return names.intern(n); };
  PropertyMap map{{"a", PropertyValue(true)},
                  {"b", PropertyValue(std::int64_t{42})},
                  {"c", PropertyValue(1.5)},
                  {"d", PropertyValue("ab")},
                  {"l", PropertyValue(PropertyValue::List{PropertyValue(1)})},
                  {"n", PropertyValue()}};
  const CompactProps props = CompactProps::from_map(map, intern);
  const std::uint32_t a = *names.lookup("a"), b = *names.lookup("b"), c = *names.lookup("c"),
                      d = *names.lookup("d"), l = *names.lookup("l"), n = *names.lookup("n");
  const std::uint32_t missing = names.intern("missing");
  std::vector<std::uint32_t> all{a, b, c, d};
  auto key = composite_key(props, all);
  ASSERT_TRUE(key);
  EXPECT_EQ(std::get<std::string>(key->data()),
            "b:1\x1Fi:42\x1F"
            "f:3ff8000000000000\x1Fs:2:ab");
  for (std::uint32_t bad : {l, n, missing}) {
    std::vector<std::uint32_t> ids{a, bad};
    EXPECT_FALSE(composite_key(props, ids)) << bad;
  }
}

TEST(composite_key, ResolvesComponentsWithoutInterning) {
  Interner names;
  names.intern("a");
  names.intern("b");
  EXPECT_EQ(resolve_components(names,
                               "a\x1F"
                               "b"),
            (std::vector<std::uint32_t>{0, 1}));
  EXPECT_FALSE(resolve_components(names,
                                  "a\x1F"
                                  "zz"));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(
      is_composite_name("a\x1F"
                        "b"));
  EXPECT_FALSE(is_composite_name("ab"));
}

}  // namespace
}  // namespace lumivale::core
