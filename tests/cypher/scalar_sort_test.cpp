// The ORDER BY path over nulls, booleans, numbers and strings against the general one: the same
// positions for every mix of those kinds, ties, directions and key counts, from values and from
// row slots, and no answer for other kinds.
#include "cypher/operators/scalar_sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cypher/eval/compare_values.h"
#include "cypher/operators/numeric_sort.h"
#include "cypher/operators/sort_operator.h"
#include "tests/cypher/sort_keys_util.h"

namespace lumivale::cypher::operators {
namespace {

using testing::Flags;
using testing::general_order;
using testing::rows_holding;

// Values where a word of the first bytes, a rank or a rounded number would order wrongly: strings
// sharing eight bytes or more, a string that is another's prefix, zero bytes, bytes past 0x7f,
// the empty string; both booleans; integers and floats that round alike, both zeros, the
// extremes; null.
std::vector<CypherValue> awkward_values() {
  constexpr std::int64_t k53 = std::int64_t{1} << 53;
  return {CypherValue::string(""),
          CypherValue::string("a"),
          CypherValue::string(std::string("a\0", 2)),
          CypherValue::string(std::string("a\0b", 3)),
          CypherValue::string("ab"),
          CypherValue::string("abcdefgh"),
          CypherValue::string("abcdefgh"),
          CypherValue::string("abcdefghi"),
          CypherValue::string("abcdefghj"),
          CypherValue::string("abcdefgg~"),
          CypherValue::string("\xc3\xa9t\xc3\xa9"),
          CypherValue::string("\x7f"),
          CypherValue::string("Z"),
          CypherValue::boolean(false),
          CypherValue::boolean(true),
          CypherValue::integer(1),
          CypherValue::floating(1.0),
          CypherValue::integer(k53),
          CypherValue::integer(k53 + 1),
          CypherValue::floating(9007199254740992.0),
          CypherValue::floating(0.0),
          CypherValue::floating(-0.0),
          CypherValue::integer(0),
          CypherValue::integer(std::numeric_limits<std::int64_t>::max()),
          CypherValue::integer(std::numeric_limits<std::int64_t>::min()),
          CypherValue::floating(-std::numeric_limits<double>::infinity()),
          CypherValue::floating(std::numeric_limits<double>::infinity()),
          CypherValue::null()};
}

TEST(ScalarSort, AgreesWithTheGeneralOrder) {
  std::mt19937_64 rng(5);
  const auto awkward = awkward_values();
  // Keys of one kind and of every kind mixed; floats among the numbers or not.
  enum class Mix { Strings, IntsAndStrings, Everything };
  for (const Mix mix : {Mix::Strings, Mix::IntsAndStrings, Mix::Everything}) {
    for (std::size_t m = 1; m <= kMaxScalarSortKeys; ++m) {
      for (int direction = 0; direction < (1 << m); ++direction) {
        SCOPED_TRACE(::testing::Message()
                     << "mix " << static_cast<int>(mix) << " keys " << m << " dir " << direction);
        std::vector<bool> ascending;
        for (std::size_t i = 0; i < m; ++i) ascending.push_back(((direction >> i) & 1) == 0);
        std::vector<CypherValue> keys;
        for (std::size_t e = 0; e < 2000 * m; ++e) {
          const std::uint64_t pick = rng() % 4;
          if (mix == Mix::Everything && pick == 0) {
            keys.push_back(awkward[rng() % awkward.size()].clone());
          } else if (mix == Mix::IntsAndStrings && e % m == 0) {
            keys.push_back(CypherValue::integer(static_cast<std::int64_t>(rng() % 7)));
          } else {
            // Few distinct strings, so that ties reach the later keys and the rows' order.
            std::string text = "name" + std::to_string(rng() % 30);
            if (pick == 1) text = "prefix-longer-than-a-word-" + std::to_string(rng() % 5);
            keys.push_back(CypherValue::string(std::move(text)));
          }
        }
        const Flags flags(ascending);
        const auto fast = scalar_sort_positions(keys, flags.span());
        ASSERT_TRUE(fast.has_value());
        const auto general = general_order(keys, ascending);
        EXPECT_EQ(*fast, general);
        // The same keys held in row slots, behind one unrelated slot.
        std::vector<std::size_t> slots;
        std::vector<frame::Row> rows = rows_holding(keys, m, slots);
        const auto from_slots = scalar_sort_positions(rows, slots, flags.span());
        ASSERT_TRUE(from_slots.has_value());
        EXPECT_EQ(*from_slots, general);
      }
    }
  }
}

TEST(ScalarSort, KeysOrderedByTheirWordsAloneAgreeWithTheGeneralOrder) {
  // Nulls, booleans, integers and strings of at most eight bytes order by their words alone;
  // each mix also with one key that cannot (a float, a longer string, a zero byte), from enough
  // rows for the word sort and for its passes on the pool.
  std::mt19937_64 rng(17);
  const auto short_value = [&](std::uint64_t kind) {
    switch (kind % 5) {
      case 0:
        return CypherValue::null();
      case 1:
        return CypherValue::boolean(rng() % 2 == 0);
      case 2:
        return CypherValue::string(std::string("abcdefgh", rng() % 9));
      case 3:
        return CypherValue::integer(static_cast<std::int64_t>(rng() % 9) - 4);
      default:
        return CypherValue::integer(rng() % 2 == 0 ? std::numeric_limits<std::int64_t>::min()
                                                   : std::numeric_limits<std::int64_t>::max());
    }
  };
  const CypherValue spoilers[] = {CypherValue::floating(1.5), CypherValue::string("abcdefghi"),
                                  CypherValue::string(std::string("a\0", 2))};
  struct Case {
    std::size_t rows;
    std::size_t kinds;  // the first kinds of short_value drawn from
    std::size_t keys;
  };
  const Case cases[] = {{3000, 1, 1}, {3000, 2, 2}, {3000, 5, 1}, {3000, 5, 2},
                        {3000, 5, 3}, {3000, 5, 4}, {3000, 4, 4}, {140000, 5, 2}};
  for (const Case& c : cases) {
    for (int direction = 0; direction < (1 << c.keys); ++direction) {
      for (const CypherValue* spoiler :
           {static_cast<const CypherValue*>(nullptr), &spoilers[0], &spoilers[1], &spoilers[2]}) {
        if (c.rows > 3000 && spoiler != nullptr && direction != 1) continue;
        SCOPED_TRACE(::testing::Message()
                     << "rows " << c.rows << " kinds " << c.kinds << " keys " << c.keys << " dir "
                     << direction << " spoiled " << (spoiler != nullptr));
        std::vector<bool> ascending;
        for (std::size_t i = 0; i < c.keys; ++i) ascending.push_back(((direction >> i) & 1) == 0);
        std::vector<CypherValue> keys;
        for (std::size_t e = 0; e < c.rows * c.keys; ++e)
          keys.push_back(short_value(rng() % c.kinds));
        if (spoiler != nullptr) keys[(rng() % c.rows) * c.keys + c.keys - 1] = spoiler->clone();
        const Flags flags(ascending);
        const auto general = general_order(keys, ascending);
        EXPECT_EQ(scalar_sort_positions(keys, flags.span()), general);
        std::vector<std::size_t> slots;
        const std::vector<frame::Row> rows = rows_holding(keys, c.keys, slots);
        EXPECT_EQ(scalar_sort_positions(rows, slots, flags.span()), general);
      }
    }
  }
}

TEST(ScalarSort, KeysWhoseVaryingBitsShareOneWordKeepTheGeneralOrder) {
  // Keys whose words vary in few bits are sorted by those bits gathered into one word: each key's
  // bits at another place (low bits constant, nulls beside integers, a key wide as a whole word),
  // just fitting one word and one bit past it, in every direction, from the values and from row
  // slots, by the numeric path where the keys are all integers, on one thread and on the pool.
  std::mt19937_64 rng(41);
  using Draw = CypherValue (*)(std::mt19937_64&);
  const auto small = [](std::mt19937_64& r) {
    return CypherValue::integer(static_cast<std::int64_t>(r() % 70) + 10);
  };
  const auto id = [](std::mt19937_64& r) {
    return CypherValue::integer(static_cast<std::int64_t>(r() % 100000));
  };
  const auto age_or_null = [](std::mt19937_64& r) {
    return r() % 5 == 0 ? CypherValue::null()
                        : CypherValue::integer(static_cast<std::int64_t>(r() % 60) + 18);
  };
  const auto steps_of_4096 = [](std::mt19937_64& r) {
    return CypherValue::integer(static_cast<std::int64_t>(r() % 50) * 4096 + 65536);
  };
  const auto bits_32 = [](std::mt19937_64& r) {
    return CypherValue::integer(static_cast<std::int64_t>(r() % (std::uint64_t{1} << 32)));
  };
  const auto bits_33 = [](std::mt19937_64& r) {
    return CypherValue::integer(static_cast<std::int64_t>(r() % (std::uint64_t{1} << 33)));
  };
  const auto any_int = [](std::mt19937_64& r) {
    return CypherValue::integer(static_cast<std::int64_t>(r()));
  };
  const auto constant = [](std::mt19937_64&) { return CypherValue::integer(7); };
  const auto letter_or_bool = [](std::mt19937_64& r) {
    return r() % 3 == 0 ? CypherValue::boolean(r() % 2 == 0)
                        : CypherValue::string(std::string(1, static_cast<char>('a' + r() % 5)));
  };
  struct Case {
    const char* name;
    std::vector<Draw> keys;
  };
  const Case cases[] = {
      {"small, ids", {small, id}},
      {"ages or nulls, ids", {age_or_null, id}},
      {"ids, ages or nulls", {id, age_or_null}},
      {"low bits constant", {steps_of_4096, small, steps_of_4096}},
      {"32 and 32 bits", {bits_32, bits_32}},
      {"33 and 32 bits", {bits_33, bits_32}},
      {"a whole word, a constant", {any_int, constant}},
      {"letters or booleans, ages or nulls", {letter_or_bool, age_or_null}},
      {"four keys", {age_or_null, small, constant, id}},
  };
  for (const Case& c : cases) {
    const std::size_t m = c.keys.size();
    for (const std::size_t n : {std::size_t{3000}, std::size_t{140000}}) {
      std::vector<CypherValue> keys;
      for (std::size_t r = 0; r < n; ++r) {
        for (const Draw draw : c.keys) keys.push_back(draw(rng));
      }
      bool all_ints = true;
      for (const CypherValue& k : keys) all_ints = all_ints && k.is(ValueKind::Integer);
      // Every direction on the short inputs, two on the long ones.
      const int directions = n > 3000 ? 2 : 1 << m;
      for (int d = 0; d < directions; ++d) {
        const int direction = n > 3000 ? (d == 0 ? 0 : 1) : d;
        SCOPED_TRACE(::testing::Message() << c.name << ", rows " << n << ", dir " << direction);
        std::vector<bool> ascending;
        for (std::size_t i = 0; i < m; ++i) ascending.push_back(((direction >> i) & 1) == 0);
        const Flags flags(ascending);
        const auto general = general_order(keys, ascending);
        EXPECT_EQ(scalar_sort_positions(keys, flags.span()), general);
        std::vector<std::size_t> slots;
        const std::vector<frame::Row> rows = rows_holding(keys, m, slots);
        EXPECT_EQ(scalar_sort_positions(rows, slots, flags.span()), general);
        if (all_ints) {
          EXPECT_EQ(numeric_sort_positions(keys, flags.span()), general);
          EXPECT_EQ(numeric_sort_positions(rows, slots, flags.span()), general);
        }
      }
    }
  }
}

TEST(ScalarSort, DeclinesOtherKindsAndTooManyKeys) {
  std::vector<CypherValue> others;
  others.push_back(CypherValue::floating(std::nan("")));
  others.push_back(CypherValue::node_ref(3));
  others.push_back(CypherValue::list({CypherValue::integer(1)}));
  for (const CypherValue& other : others) {
    std::vector<CypherValue> keys;
    keys.push_back(CypherValue::string("a"));
    keys.push_back(other.clone());
    EXPECT_FALSE(scalar_sort_positions(keys, Flags({true}).span()).has_value());
    std::vector<frame::Row> rows;
    for (const CypherValue& key : keys) {
      frame::Row row = frame::acquire_row(1);
      row[0] = frame::slot_from_value(key.clone());
      rows.push_back(std::move(row));
    }
    const std::size_t slot[] = {0};
    EXPECT_FALSE(scalar_sort_positions(rows, slot, Flags({true}).span()).has_value());
  }
  const std::vector<CypherValue> wide = [] {
    std::vector<CypherValue> v;
    for (std::size_t i = 0; i <= kMaxScalarSortKeys; ++i) v.push_back(CypherValue::string("x"));
    return v;
  }();
  EXPECT_FALSE(
      scalar_sort_positions(wide, Flags(std::vector<bool>(wide.size(), true)).span()).has_value());
}

TEST(ScalarSort, LongInputsSortedInRunsKeepTheStableOrder) {
  // Past 65,536 rows the sort runs in pieces that are merged: ties must still keep row order.
  std::mt19937_64 rng(9);
  std::vector<CypherValue> keys;
  for (std::size_t r = 0; r < 150000; ++r) {
    keys.push_back(CypherValue::integer(static_cast<std::int64_t>(rng() % 5)));
    keys.push_back(CypherValue::string("user" + std::to_string(rng() % 40)));
  }
  for (const bool up : {true, false}) {
    const std::vector<bool> ascending = {up, !up};
    EXPECT_EQ(scalar_sort_positions(keys, Flags(ascending).span()), general_order(keys, ascending))
        << up;
  }
}

}  // namespace
}  // namespace lumivale::cypher::operators
