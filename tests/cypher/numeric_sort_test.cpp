// The numeric ORDER BY path against the general one: the same positions for every mix of
// integers and floats, ties, directions and key counts, and no answer for other values.
#include "cypher/operators/numeric_sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/eval/compare_values.h"
#include "cypher/operators/sort_operator.h"
#include "tests/cypher/sort_keys_util.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::cypher::operators {
namespace {

using testing::Flags;
using testing::general_order;
using testing::rows_holding;

std::optional<std::vector<std::uint32_t>> numeric_order(const std::vector<CypherValue>& keys,
                                                        const std::vector<bool>& ascending) {
  return numeric_sort_positions(keys, Flags(ascending).span());
}

// Values where an inexact comparison or an unstable sort would show: equal integers and floats,
// neighbours of 2^53, signed zeros, the integer extremes and floats beyond them.
std::vector<CypherValue> awkward_values() {
  constexpr std::int64_t k53 = std::int64_t{1} << 53;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  return {CypherValue::integer(1),
          CypherValue::floating(1.0),
          CypherValue::integer(k53),
          CypherValue::integer(k53 + 1),
          CypherValue::floating(9007199254740992.0),
          CypherValue::floating(0.0),
          CypherValue::floating(-0.0),
          CypherValue::integer(0),
          CypherValue::integer(kMax),
          CypherValue::integer(kMin),
          CypherValue::floating(9.3e18),
          CypherValue::floating(-9.3e18),
          CypherValue::floating(-2.5),
          CypherValue::integer(-2),
          CypherValue::floating(1e300),
          CypherValue::floating(-std::numeric_limits<double>::infinity())};
}

TEST(NumericSort, AgreesWithTheGeneralOrder) {
  std::mt19937_64 rng(11);
  const auto awkward = awkward_values();
  // Integers whose order shows in any byte of their words: the extremes, both sides of zero,
  // values that differ only in a high byte.
  const std::vector<std::int64_t> wide_ints = {std::numeric_limits<std::int64_t>::min(),
                                               std::numeric_limits<std::int64_t>::max(),
                                               -1,
                                               0,
                                               1,
                                               std::int64_t{1} << 40,
                                               (std::int64_t{1} << 40) + 1,
                                               -(std::int64_t{1} << 56),
                                               std::int64_t{255},
                                               std::int64_t{256}};
  // Below and above the row count where whole-word keys are radix sorted.
  for (std::size_t rows : {300u, 3000u}) {
    for (std::size_t m : {1u, 2u, 3u, 4u, 5u}) {
      for (bool all_ints : {false, true}) {
        for (int direction = 0; direction < (1 << m); ++direction) {
          SCOPED_TRACE(::testing::Message() << "rows " << rows << " keys " << m << " ints "
                                            << all_ints << " dir " << direction);
          std::vector<bool> ascending;
          for (std::size_t i = 0; i < m; ++i) ascending.push_back(((direction >> i) & 1) == 0);
          std::vector<CypherValue> keys;
          for (std::size_t e = 0; e < rows * m; ++e) {
            const std::uint64_t pick = rng() % 8;
            if (all_ints && pick == 0) {
              keys.push_back(CypherValue::integer(wide_ints[rng() % wide_ints.size()]));
            } else if (all_ints) {
              keys.push_back(CypherValue::integer(static_cast<std::int64_t>(rng() % 50) - 25));
            } else if (pick == 0) {
              keys.push_back(awkward[rng() % awkward.size()].clone());
            } else if (pick < 4) {
              keys.push_back(CypherValue::integer(static_cast<std::int64_t>(rng() % 40)));
            } else {
              keys.push_back(CypherValue::floating(static_cast<double>(rng() % 80) / 2));
            }
          }
          const auto fast = numeric_order(keys, ascending);
          ASSERT_TRUE(fast.has_value());
          const auto general = general_order(keys, ascending);
          EXPECT_EQ(*fast, general);
          // The same keys held in row slots, behind one unrelated slot.
          std::vector<std::size_t> slots;
          std::vector<frame::Row> rows = rows_holding(keys, m, slots);
          const auto from_slots = numeric_sort_positions(rows, slots, Flags(ascending).span());
          ASSERT_TRUE(from_slots.has_value());
          EXPECT_EQ(*from_slots, general);
        }
      }
    }
  }
}

TEST(NumericSort, DeclinesKeysThatAreNotPlainNumbers) {
  const std::vector<std::vector<CypherValue>> cases = [] {
    std::vector<std::vector<CypherValue>> c(4);
    c[0].push_back(CypherValue::integer(1));
    c[0].push_back(CypherValue::floating(std::nan("")));
    c[1].push_back(CypherValue::null());
    c[1].push_back(CypherValue::integer(2));
    c[2].push_back(CypherValue::string("a"));
    c[2].push_back(CypherValue::integer(2));
    c[3].push_back(CypherValue::integer(2));
    c[3].push_back(CypherValue::boolean(true));
    return c;
  }();
  const bool up[] = {true};
  const std::size_t slot[] = {0};
  for (const auto& keys : cases) {
    EXPECT_FALSE(numeric_order(keys, {true}).has_value());
    std::vector<frame::Row> rows;
    for (const CypherValue& key : keys) {
      frame::Row row = frame::acquire_row(1);
      row[0] = frame::slot_from_value(key.clone());
      rows.push_back(std::move(row));
    }
    EXPECT_FALSE(numeric_sort_positions(rows, slot, up).has_value());
  }
}

TEST(NumericSort, LongInputsSortedInRunsKeepTheStableOrder) {
  // Past 65,536 keys the sort runs in pieces that are merged: ties must still keep row order.
  std::mt19937_64 random(11);
  for (const std::size_t m : {1u, 2u}) {
    std::vector<CypherValue> keys;
    for (std::size_t i = 0; i < 150000 * m; ++i) {
      const auto v = static_cast<std::int64_t>(random() % 97);
      keys.push_back(i % 3 == 0 ? CypherValue::floating(static_cast<double>(v) / 2)
                                : CypherValue::integer(v));
    }
    for (const bool up : {true, false}) {
      const std::vector<bool> ascending(m, up);
      EXPECT_EQ(numeric_order(keys, ascending), general_order(keys, ascending)) << m << up;
    }
  }
}

TEST(NumericSort, ManyRowsOfIntegersSortedByWordsOnThePoolKeepTheStableOrder) {
  // Integers alone go by their words, in passes split among the pool's workers past 131,072
  // rows: each range's ties must keep their order within every pass. Wide values and the
  // extremes make every byte of a word count.
  std::mt19937_64 random(23);
  for (const std::size_t m : {2u, 3u}) {
    std::vector<CypherValue> keys;
    for (std::size_t i = 0; i < 140000 * m; ++i) {
      const std::uint64_t pick = random() % 8;
      keys.push_back(CypherValue::integer(pick == 0   ? std::numeric_limits<std::int64_t>::min()
                                          : pick == 1 ? std::numeric_limits<std::int64_t>::max()
                                          : pick == 2
                                              ? static_cast<std::int64_t>(random())
                                              : static_cast<std::int64_t>(random() % 5) - 2));
    }
    for (const std::vector<bool>& ascending :
         {std::vector<bool>(m, true), std::vector<bool>(m, false), [&] {
            std::vector<bool> mixed(m, true);
            mixed[1] = false;
            return mixed;
          }()}) {
      EXPECT_EQ(numeric_order(keys, ascending), general_order(keys, ascending)) << m;
    }
  }
}

TEST(NumericSort, ManyRowsReadOnThePoolGiveTheStableOrderOrDecline) {
  // Past 131,072 rows the keys are read from the rows on the pool and the sort merges runs
  // there: ties keep row order, and one key that is no number anywhere declines the whole sort.
  std::mt19937_64 random(5);
  constexpr std::size_t kRows = 140000;
  for (const std::size_t m : {1u, 2u}) {
    std::vector<CypherValue> keys;
    for (std::size_t i = 0; i < kRows * m; ++i) {
      const auto v = static_cast<std::int64_t>(random() % 61) - 30;
      keys.push_back(i % 5 == 0   ? CypherValue::floating(static_cast<double>(v))
                     : i % 7 == 0 ? CypherValue::floating(static_cast<double>(v) + 0.5)
                                  : CypherValue::integer(v));
    }
    std::vector<std::size_t> slots;
    for (const bool up : {true, false}) {
      std::vector<bool> ascending(m, up);
      ascending.back() = !up;
      const auto rows = rows_holding(keys, m, slots);
      EXPECT_EQ(numeric_sort_positions(rows, slots, Flags(ascending).span()),
                general_order(keys, ascending))
          << m << up;
    }
    for (const std::size_t at : {std::size_t{3}, kRows / 2, kRows - 1}) {
      std::vector<CypherValue> refused;
      for (const CypherValue& k : keys) refused.push_back(k.clone());
      refused[at * m + m - 1] = CypherValue::string("x");
      const auto rows = rows_holding(refused, m, slots);
      EXPECT_FALSE(numeric_sort_positions(rows, slots, Flags(std::vector<bool>(m, true)).span()))
          << m << " " << at;
    }
  }
}

TEST(NumericSort, ManyRowsOfAnOrderByComeInTheKeysOrderTiesAsMet) {
  // ORDER BY over more rows than the pool's sort starts at: rows put in their places on the pool.
  core::GraphStore graph;
  const std::string rows = cypher::testing::run_statement(
      graph, "UNWIND range(1, 150000) AS i RETURN i % 7 AS a, i ORDER BY a DESC");
  std::string expected;
  for (std::int64_t a = 6; a >= 0; --a) {
    for (std::int64_t i = 1; i <= 150000; ++i) {
      if (i % 7 == a) expected += "(" + std::to_string(a) + ";" + std::to_string(i) + ";)";
    }
  }
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace lumivale::cypher::operators
