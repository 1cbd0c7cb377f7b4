// The sort order of values, the strict weak order every sort uses, equality, grouping keys and
// the materialisation of references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/materialize_value.h"
#include "cypher/eval/values_equal.h"
#include "cypher/frame/row.h"
#include "cypher/temporal/temporal_text.h"

using namespace lumivale;
using namespace lumivale::cypher;
using eval::compare_for_sort;
using eval::compare_values;
using eval::Ordering;

namespace {

CypherValue I(std::int64_t i) { return CypherValue::integer(i); }
CypherValue F(double d) { return CypherValue::floating(d); }
CypherValue S(std::string s) { return CypherValue::string(std::move(s)); }
CypherValue L(CypherValue::List l) { return CypherValue::list(std::move(l)); }
CypherValue date_of(std::int32_t days, std::int64_t cycles = 0) {
  return CypherValue::date({temporal::CalendarDate{days}, cycles});
}
CypherValue date_time(std::int32_t days, std::uint64_t nanos, std::int32_t offset) {
  temporal::CypherDateTime dt;
  dt.date = temporal::CalendarDate{days};
  dt.nanos = nanos;
  dt.offset_secs = offset;
  return CypherValue::date_time(dt);
}
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kHour = 3600ULL * 1'000'000'000ULL;

TEST(ValueOrdering, AscendingMixOfKinds) {
  std::vector<CypherValue> values = {I(3),
                                     CypherValue::null(),
                                     F(1.5),
                                     S("a"),
                                     CypherValue::boolean(true),
                                     L({I(1)}),
                                     CypherValue::map({{"k", I(1)}})};
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
    return compare_for_sort(a, b) == Ordering::Less;
  });
  std::vector<std::string> kinds;
  for (const auto& v : values) kinds.emplace_back(v.type_name());
  EXPECT_EQ(kinds, (std::vector<std::string>{"MAP", "LIST", "STRING", "BOOLEAN", "FLOAT", "INTEGER",
                                             "NULL"}));
}

TEST(ValueOrdering, PairsAgreeWithTheRankTable) {
  struct Case {
    CypherValue a, b;
    Ordering want;
  };
  std::vector<Case> cases;
  cases.push_back({L({I(1), I(2)}), L({I(1), I(2), I(0)}), Ordering::Less});
  cases.push_back({L({I(1), I(3)}), L({I(1), I(2), I(99)}), Ordering::Greater});
  cases.push_back({L({}), L({CypherValue::null()}), Ordering::Less});
  cases.push_back({F(1e308), F(kNaN), Ordering::Less});
  cases.push_back({F(kNaN), CypherValue::null(), Ordering::Less});
  cases.push_back({F(kNaN), F(kNaN), Ordering::Equal});
  cases.push_back({I(1), F(1.0), Ordering::Equal});
  cases.push_back({S("B"), S("a"), Ordering::Less});
  cases.push_back({S("ab"), S("a"), Ordering::Greater});
  cases.push_back({CypherValue::node_ref(1), CypherValue::node_ref(9), Ordering::Equal});
  cases.push_back({date_time(0, 10 * kHour, 7200), date_time(0, 8 * kHour, 0), Ordering::Equal});
  cases.push_back({CypherValue::time({10 * kHour, 3600}), CypherValue::time({11 * kHour, 3600}),
                   Ordering::Less});
  cases.push_back({date_of(0, 1), date_of(static_cast<std::int32_t>(temporal::kDaysPerCycle)),
                   Ordering::Equal});
  cases.push_back({CypherValue::boolean(false), CypherValue::boolean(true), Ordering::Less});
  for (const auto& c : cases) {
    const std::string what = debug_value_text(c.a) + " vs " + debug_value_text(c.b);
    EXPECT_EQ(compare_values(c.a, c.b), c.want) << what;
    EXPECT_EQ(compare_for_sort(c.a, c.b), c.want) << what;
  }
}

TEST(ValueOrdering, SortOrderSplitsOnlyTies) {
  // compare_values ties a number with a date and 2^53 + 1 with the float 2^53; the sort order
  // breaks those ties the same way every time and agrees elsewhere.
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  std::vector<CypherValue> values = {I(1),
                                     date_of(5),
                                     F(2.5),
                                     I(big),
                                     F(9007199254740992.0),
                                     date_of(-3),
                                     CypherValue::duration({1, 0, 0, 0}),
                                     I(-7),
                                     CypherValue::local_time({5}),
                                     F(-0.5),
                                     L({I(1), date_of(1)}),
                                     L({I(1), I(2)})};
  EXPECT_EQ(compare_values(I(big), F(9007199254740992.0)), Ordering::Greater);
  EXPECT_EQ(compare_for_sort(I(big), F(9007199254740992.0)), Ordering::Greater);
  EXPECT_EQ(compare_for_sort(I(1), date_of(0)), Ordering::Less);
  for (const auto& a : values) {
    for (const auto& b : values) {
      const Ordering plain = compare_values(a, b);
      const Ordering sort = compare_for_sort(a, b);
      EXPECT_EQ(static_cast<int>(sort), -static_cast<int>(compare_for_sort(b, a)));
      if (plain != Ordering::Equal) {
        EXPECT_EQ(sort, plain);
      }
      for (const auto& c : values) {
        if (sort == Ordering::Less && compare_for_sort(b, c) == Ordering::Less) {
          EXPECT_EQ(compare_for_sort(a, c), Ordering::Less);
        }
        if (sort == Ordering::Equal && compare_for_sort(b, c) == Ordering::Equal) {
          EXPECT_EQ(compare_for_sort(a, c), Ordering::Equal);
        }
      }
    }
  }
}

TEST(ValueOrderEquality, MixedNumbersAndDatesSortAndKeepEveryRow) {
  std::vector<CypherValue> values;
  for (int i = 0; i < 200; ++i) values.push_back(i % 3 == 0 ? date_of(i) : I(200 - i));
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
    return compare_for_sort(a, b) == Ordering::Less;
  });
  ASSERT_EQ(values.size(), 200u);
  for (std::size_t i = 1; i < values.size(); ++i) {
    EXPECT_NE(compare_for_sort(values[i - 1], values[i]), Ordering::Greater);
  }
  EXPECT_TRUE(values.front().is(ValueKind::Integer));
  EXPECT_TRUE(values.back().is(ValueKind::Date));
}

TEST(ValueOrderEquality, EqualityCases) {
  struct Case {
    CypherValue a, b;
    bool equal;
  };
  std::vector<Case> cases;
  cases.push_back({I(1), F(1.0), true});
  cases.push_back({F(kNaN), F(kNaN), false});
  cases.push_back({CypherValue::bytes({1}), CypherValue::bytes({1}), false});
  cases.push_back({date_time(0, 10 * kHour, 7200), date_time(0, 8 * kHour, 0), true});
  cases.push_back(
      {date_of(0, 1), date_of(static_cast<std::int32_t>(temporal::kDaysPerCycle)), true});
  cases.push_back({CypherValue::node_ref(4), CypherValue::node(NodeValue{4, {"A"}, {}}), true});
  cases.push_back({CypherValue::node_ref(4), CypherValue::edge_ref({4, 0, 1, 2}), false});
  cases.push_back({L({I(1), S("a")}), L({F(1.0), S("a")}), true});
  cases.push_back({S("1"), I(1), false});
  for (const auto& c : cases) {
    EXPECT_EQ(eval::values_equal(c.a, c.b), c.equal)
        << debug_value_text(c.a) << " vs " << debug_value_text(c.b);
    EXPECT_EQ(eval::values_equal(c.b, c.a), c.equal);
  }
}

TEST(GroupKeys, SameAndDifferentKeys) {
  using eval::value_to_group_key;
  struct Case {
    CypherValue a, b;
    bool same;
  };
  PathValue forward{{CypherValue::node_ref(1), CypherValue::node_ref(2)},
                    {CypherValue::edge_ref({9, 0, 1, 2})}};
  PathValue backward{{CypherValue::node_ref(2), CypherValue::node_ref(1)},
                     {CypherValue::edge_ref({9, 0, 1, 2})}};
  std::vector<Case> cases;
  cases.push_back({I(1), F(1.0), true});
  cases.push_back({F(-0.0), I(0), true});
  cases.push_back({F(kNaN), F(kNaN), true});
  cases.push_back({F(1e300), F(1e300), true});
  // Numbers inside lists and maps key as they do at the top.
  cases.push_back({L({I(1)}), L({F(1.0)}), true});
  cases.push_back({L({F(-0.0)}), L({F(0.0)}), true});
  cases.push_back({L({F(kNaN)}), L({F(-kNaN)}), true});
  cases.push_back({CypherValue::map({{"a", I(1)}}), CypherValue::map({{"a", F(1.0)}}), true});
  cases.push_back({L({L({I(2)})}), L({L({F(2.0)})}), true});
  cases.push_back({L({I(1)}), L({F(1.5)}), false});
  cases.push_back({I(9007199254740993), F(9007199254740992.0), false});
  cases.push_back({L({I(9007199254740993)}), L({F(9007199254740992.0)}), false});
  cases.push_back({I(INT64_MAX), F(9223372036854775808.0), false});
  cases.push_back({L({I(INT64_MAX)}), L({F(9223372036854775808.0)}), false});
  cases.push_back({I(INT64_MIN), F(-9223372036854775808.0), true});
  cases.push_back({L({I(1), I(2)}), L({I(1), I(2)}), true});
  cases.push_back({CypherValue::map({{"a", I(1)}, {"b", I(2)}}),
                   CypherValue::map({{"b", I(2)}, {"a", I(1)}}), true});
  cases.push_back({CypherValue::node_ref(7), I(7), false});
  cases.push_back({CypherValue::node_ref(5), CypherValue::edge_ref({5, 0, 1, 2}), false});
  cases.push_back({CypherValue::node_ref(5), CypherValue::node(NodeValue{5, {"L"}, {}}), true});
  cases.push_back(
      {L({CypherValue::node_ref(5)}), L({CypherValue::node(NodeValue{5, {}, {}})}), true});
  cases.push_back({L({CypherValue::node_ref(5)}), L({I(5)}), false});
  cases.push_back({CypherValue::path(forward), CypherValue::path(backward), false});
  cases.push_back({L({S("a,b")}), L({S("a"), S("b")}), false});
  cases.push_back({date_of(3), date_of(4), false});
  cases.push_back(
      {date_of(0, 1), date_of(static_cast<std::int32_t>(temporal::kDaysPerCycle)), true});
  cases.push_back({date_time(0, 10 * kHour, 7200), date_time(0, 8 * kHour, 0), false});
  cases.push_back({CypherValue::bytes({1, 2}), CypherValue::bytes({1, 2}), true});
  cases.push_back({CypherValue::bytes({1, 2}), CypherValue::bytes({1, 3}), false});
  for (const auto& c : cases) {
    const auto ka = value_to_group_key(c.a);
    const auto kb = value_to_group_key(c.b);
    EXPECT_EQ(ka == kb, c.same) << debug_value_text(c.a) << " vs " << debug_value_text(c.b);
    if (c.same) {
      EXPECT_EQ(eval::hash_group_key(ka), eval::hash_group_key(kb));
    }
  }
}

TEST(GroupKeys, SlotKeysMatchValueKeys) {
  const std::vector<CypherValue> values = {
      CypherValue::null(),      CypherValue::boolean(true),          I(-3),  F(2.0),   F(2.5),
      CypherValue::node_ref(3), CypherValue::edge_ref({3, 1, 1, 2}), S("x"), L({I(1)})};
  for (const auto& v : values) {
    EXPECT_EQ(eval::slot_to_group_key(frame::slot_from_value(v.clone())),
              eval::value_to_group_key(v))
        << debug_value_text(v);
  }
}

TEST(GroupKeys, SetInsertReportsDuplicates) {
  eval::GroupKeySet set;
  EXPECT_FALSE(eval::group_key_set_insert(set, eval::value_to_group_key(I(1))));
  EXPECT_TRUE(eval::group_key_set_insert(set, eval::value_to_group_key(F(1.0))));
  EXPECT_FALSE(eval::group_key_set_insert(set, eval::value_to_group_key(F(1.5))));
  EXPECT_EQ(set.size(), 2u);
}

std::vector<std::vector<CypherValue>> distinct_of(std::vector<std::vector<CypherValue>> in) {
  std::vector<frame::Row> rows;
  for (auto& values : in) {
    frame::Row row = frame::acquire_row(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      row[i] = frame::slot_from_value(values[i].clone());
    rows.push_back(std::move(row));
  }
  std::vector<std::vector<CypherValue>> out;
  for (const frame::Row& row : eval::distinct_rows(std::move(rows))) {
    std::vector<CypherValue> values;
    for (std::size_t i = 0; i < row.size(); ++i) values.push_back(frame::slot_to_value(row[i]));
    out.push_back(std::move(values));
  }
  return out;
}

TEST(GroupKeys, DistinctRowsKeepFirstOfEachGroup) {
  auto one = distinct_of({{I(1)}, {F(1.0)}, {I(2)}, {F(2.5)}, {F(2.5)}});
  ASSERT_EQ(one.size(), 3u);
  EXPECT_TRUE(one[0][0].is(ValueKind::Integer));
  EXPECT_EQ(one[2][0].as_float(), 2.5);

  const auto N = CypherValue::null();
  auto two = distinct_of({{I(1), N}, {I(1), I(2)}, {I(1), N}, {I(2), I(5)}});
  ASSERT_EQ(two.size(), 3u);
  EXPECT_TRUE(two[0][1].is_null());
  EXPECT_EQ(two[1][1].as_int(), 2);

  EXPECT_EQ(distinct_of({{N}, {I(3)}, {N}}).size(), 2u);
  EXPECT_EQ(distinct_of({{CypherValue::node_ref(1)}, {I(1)}}).size(), 2u);
  EXPECT_EQ(distinct_of({{F(kNaN)}, {F(kNaN)}}).size(), 1u);
  // One-slot numbers: -1 is the all-ones word, and the same number under another kind is
  // another key.
  auto numbers = distinct_of({{I(-1)},
                              {F(-1.0)},
                              {I(0)},
                              {CypherValue::node_ref(0)},
                              {CypherValue::node_ref(0)},
                              {F(-0.0)},
                              {I(-1)},
                              {F(0.5)},
                              {F(0.5)}});
  ASSERT_EQ(numbers.size(), 4u);
  EXPECT_EQ(numbers[0][0].as_int(), -1);
  EXPECT_TRUE(numbers[2][0].is(ValueKind::NodeRef));
  std::vector<std::vector<CypherValue>> many;
  for (int i = 0; i < 5000; ++i) many.push_back({I(i % 700 - 350)});
  EXPECT_EQ(distinct_of(many).size(), 700u);

  // Dense numbers are held as bits until one far above them; every duplicate is found on
  // either side of that number, and after it.
  std::vector<std::vector<CypherValue>> spread;
  for (int round = 0; round < 2; ++round) {
    for (const std::int64_t v :
         {std::int64_t{0}, std::int64_t{5}, std::int64_t{63}, std::int64_t{64},
          std::int64_t{100000}, std::int64_t{1} << 30, std::int64_t{-3}, std::int64_t{70000},
          std::int64_t{200000}, std::int64_t{5000000000}}) {
      spread.push_back({I(v)});
    }
  }
  EXPECT_EQ(distinct_of(spread).size(), 10u);

  // Wide rows with one slot set (a projection of one column among other names' places) against
  // rows setting another slot, two slots or none: the slot and its key make the row key.
  const auto wide = distinct_of({{N, I(5), N},
                                 {N, F(5.0), N},
                                 {I(5), N, N},
                                 {N, I(5), I(5)},
                                 {N, N, N},
                                 {N, CypherValue::node_ref(5), N},
                                 {I(5), N, N},
                                 {N, N, N},
                                 {N, I(-1), N},
                                 {N, I(-1), N},
                                 {N, S("5"), N},
                                 {N, S("5"), N},
                                 {N, I(5), I(5)}});
  ASSERT_EQ(wide.size(), 7u);
  EXPECT_EQ(wide[0][1].as_int(), 5);
  EXPECT_EQ(wide[1][0].as_int(), 5);
  EXPECT_EQ(wide[2][2].as_int(), 5);
  EXPECT_TRUE(wide[3][0].is_null() && wide[3][1].is_null() && wide[3][2].is_null());
  EXPECT_TRUE(wide[4][1].is(ValueKind::NodeRef));
  EXPECT_EQ(wide[5][1].as_int(), -1);
  EXPECT_TRUE(wide[6][1].is(ValueKind::String));
}

TEST(Materialize, ReferencesBecomeFullValues) {
  core::GraphStore graph;
  const auto a =
      graph.create_node({"A", "B"}, core::PropertyMap{{"name", core::PropertyValue("x")}});
  const auto b = graph.create_node({}, {});
  const auto r = graph.create_edge(a, b, "KNOWS", core::PropertyMap{{"w", 2}});
  const auto gone = graph.create_node({}, {});
  const auto type_id = *graph.interner().lookup("KNOWS");
  const auto dead_edge = graph.create_edge(a, b, "KNOWS", {});
  graph.delete_edge(dead_edge);
  graph.delete_node(gone);

  CypherValue in =
      L({CypherValue::node_ref(a), I(1),
         CypherValue::map({{"k", CypherValue::edge_ref({r, type_id, a, b})}}),
         CypherValue::node_ref(gone), CypherValue::edge_ref({dead_edge, type_id, a, b})});
  CypherValue out = eval::materialize_value(std::move(in), graph);
  const auto& list = out.as_list();
  ASSERT_TRUE(list[0].is(ValueKind::Node));
  EXPECT_EQ(list[0].as_node().labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(list[0].as_node().properties.size(), 1u);
  EXPECT_EQ(list[1].as_int(), 1);
  const auto& edge = list[2].as_map().at("k");
  ASSERT_TRUE(edge.is(ValueKind::Edge));
  EXPECT_EQ(edge.as_edge().edge_type, "KNOWS");
  EXPECT_EQ(edge.as_edge().properties.size(), 1u);
  EXPECT_TRUE(list[3].is_null());
  ASSERT_TRUE(list[4].is(ValueKind::Edge));
  EXPECT_EQ(list[4].as_edge().edge_type, "KNOWS");
  EXPECT_EQ(list[4].as_edge().source, a);
  EXPECT_TRUE(list[4].as_edge().properties.empty());

  PathValue p{{CypherValue::node_ref(a), CypherValue::node_ref(b)},
              {CypherValue::edge_ref({r, type_id, a, b})}};
  CypherValue path = eval::materialize_value(CypherValue::path(std::move(p)), graph);
  EXPECT_TRUE(path.as_path().nodes[1].is(ValueKind::Node));
  EXPECT_TRUE(path.as_path().edges[0].is(ValueKind::Edge));
}

// Relationships without properties (compact ones, and one whose properties were all removed) are
// made from the reference's own ends and type: the same values their records give.
TEST(Materialize, RelationshipsWithoutPropertiesEqualTheirRecords) {
  core::GraphStore graph;
  const auto hub = graph.create_node({"Hub"}, {});
  std::vector<std::uint64_t> edges;
  for (int i = 0; i < 2000; ++i) {
    const auto leaf = graph.create_node({}, {});
    edges.push_back(i % 2 == 0 ? graph.create_edge(hub, leaf, "T", {})
                               : graph.create_edge(leaf, hub, "U", {}));
  }
  const auto leaf = graph.create_node({}, {});
  edges.push_back(graph.create_edge(hub, leaf, "T", core::PropertyMap{{"w", 1}}));
  const auto emptied = graph.create_edge(leaf, hub, "T", core::PropertyMap{{"w", 2}});
  graph.set_edge_properties(emptied, {});
  edges.push_back(emptied);
  for (const std::uint64_t id : edges) {
    const core::EdgeRef record = graph.get_edge(id);
    const CypherValue made = eval::materialize_value(
        CypherValue::edge_ref({id, record->type_id, record->source, record->target}), graph);
    ASSERT_TRUE(made.is(ValueKind::Edge)) << id;
    const CypherValue expected = eval::materialize_edge(*record, graph);
    EXPECT_EQ(made.as_edge().id, expected.as_edge().id);
    EXPECT_EQ(made.as_edge().edge_type, expected.as_edge().edge_type) << id;
    EXPECT_EQ(made.as_edge().source, expected.as_edge().source) << id;
    EXPECT_EQ(made.as_edge().target, expected.as_edge().target) << id;
    EXPECT_EQ(made.as_edge().properties.size(), expected.as_edge().properties.size()) << id;
  }
}

TEST(Materialize, VisibleColumnNamesHideGeneratedAndUnused) {
  const std::vector<std::string> names = {"a", "`anon_3", "_", "b", "__", "__x", "`"};
  const bool used[] = {true, true, true, false, true, true, true};
  EXPECT_EQ(eval::visible_column_names(names, used),
            (std::vector<std::string>{"a", "_", "__", "__x"}));
}

}  // namespace

namespace {

TEST(ValueOrderEquality, ExtendedYearsUseCycles) {
  const auto far = temporal::date_from_true_year(300001, 1, 1);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->cycles, 750);
  EXPECT_EQ(far->date.year(), 1);
  EXPECT_EQ(temporal::format_date(*far), "+300001-01-01");
  // 400-year cycles are whole weeks: the weekday is that of 0001-01-01.
  const auto near = temporal::date_from_true_year(1, 1, 1);
  EXPECT_EQ((temporal::day_number(far->date, far->cycles) - near->date.days) % 7, 0);

  const auto past = temporal::date_from_true_year(-1000000, 1, 1);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->cycles, -2500);
  EXPECT_EQ(past->date.year(), 0);
  EXPECT_EQ(temporal::format_date(*past), "-1000000-01-01");

  EXPECT_EQ(temporal::date_from_true_year(260000, 1, 1)->cycles, 0);
  EXPECT_FALSE(temporal::date_from_true_year(2023, 2, 29));
  EXPECT_FALSE(temporal::date_from_true_year(1000000000, 1, 1));

  // One day in both stored forms: the same order, equality and text.
  const CypherValue a = CypherValue::date(*far);
  // The form day arithmetic stores: the year moved into 1970..2369, the cycles making up the rest.
  const CypherValue b = CypherValue::date(
      {temporal::CalendarDate::from_ymd(far->date.year() + 2000, 1, 1), far->cycles - 5});
  EXPECT_EQ(eval::compare_values(a, b), Ordering::Equal);
  EXPECT_TRUE(eval::values_equal(a, b));
  EXPECT_EQ(temporal::temporal_to_text(a), temporal::temporal_to_text(b));
}

TEST(TemporalText, Forms) {
  using temporal::CypherDuration;
  constexpr std::uint64_t kSec = 1'000'000'000ULL;
  temporal::CypherDateTime dt;
  dt.date = temporal::CalendarDate::from_ymd(2024, 3, 5);
  dt.nanos = 12 * 3600 * kSec;
  dt.offset_secs = 3600;
  dt.tz_name = "Europe/Berlin";
  struct Case {
    CypherValue value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {CypherValue::date({temporal::CalendarDate::from_ymd(2024, 3, 5), 0}), "2024-03-05"},
      {CypherValue::date({temporal::CalendarDate::from_ymd(12345, 1, 1), 0}), "+12345-01-01"},
      {CypherValue::date({temporal::CalendarDate::from_ymd(-1, 1, 1), 0}), "-0001-01-01"},
      {CypherValue::date({temporal::CalendarDate::from_ymd(0, 1, 1), 1}), "+0400-01-01"},
      {CypherValue::local_time({12 * 3600 * kSec}), "12:00"},
      {CypherValue::local_time({12 * 3600 * kSec + 5 * kSec}), "12:00:05"},
      {CypherValue::local_time({12 * 3600 * kSec + kSec / 2}), "12:00:00.5"},
      {CypherValue::time({8 * 3600 * kSec + 30 * 60 * kSec, 0}), "08:30Z"},
      {CypherValue::time({12 * 3600 * kSec, -5400}), "12:00-01:30"},
      {CypherValue::local_date_time({temporal::CalendarDate::from_ymd(2024, 3, 5), kSec, 0}),
       "2024-03-05T00:00:01"},
      {CypherValue::date_time(dt), "2024-03-05T12:00+01:00[Europe/Berlin]"},
      {CypherValue::duration(CypherDuration{14, 0, 0, 0}), "P1Y2M"},
      {CypherValue::duration(CypherDuration{-14, 0, 0, 0}), "P-1Y-2M"},
      {CypherValue::duration(CypherDuration{0, 0, -5400, 0}), "PT-1H-30M"},
      {CypherValue::duration(CypherDuration{0, 0, 1, 500'000'000}), "PT1.5S"},
      {CypherValue::duration(CypherDuration{0, 3, 4 * 3600, 0}), "P3DT4H"},
      {CypherValue::duration(CypherDuration{0, 0, -1, -500'000'000}), "PT-1.5S"},
      {CypherValue::duration(CypherDuration{}), "PT0S"},
      {CypherValue::integer(1), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(temporal::temporal_to_text(c.value), c.text);
}

}  // namespace
