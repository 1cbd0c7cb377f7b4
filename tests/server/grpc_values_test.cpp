// Engine and stored values in their gRPC form, and client values as stored properties.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/stored_text.h"
#include "cypher/eval/materialize.h"
#include "cypher/frame/row.h"
#include "cypher/temporal/temporal_text.h"
#include "grpc/proto/lumivale.pb.h"
#include "grpc/proto/value.pb.h"
#include "server/grpc/value_convert.h"

namespace lumivale::server::grpc_api {
namespace {

using cypher::CypherValue;
using namespace cypher::temporal;  // NOLINT(google-build-using-namespace)

// The value's member and its text form, for compact tables.
std::string shown(const v1::Value& v) { return v.ShortDebugString(); }

CypherDate date(std::int64_t y, unsigned m, unsigned d) { return *date_from_true_year(y, m, d); }

constexpr std::uint64_t kHour = 3'600'000'000'000ULL;

TEST(grpc_values, EngineValueTable) {
  cypher::PathValue path;
  cypher::NodeValue a{1, {"A"}, {}};
  path.nodes.push_back(CypherValue::node(a));
  path.nodes.push_back(CypherValue::node_ref(2));  // not materialised: left out
  path.edges.push_back(CypherValue::edge_ref({9, 0, 1, 2}));
  struct Row {
    CypherValue value;
    std::string expected;
  };
  const Row rows[] = {
      {CypherValue::null(), "null_value: true"},
      {CypherValue::integer(-3), "int_value: -3"},
      {CypherValue::bytes({}), "string_value: \"\""},
      {CypherValue::bytes({'a', 'b', 'c', 'd'}), "string_value: \"YWJjZA==\""},
      {CypherValue::bytes({0xfb, 0xff}), "string_value: \"+/8=\""},
      {CypherValue::date(date(2024, 1, 2)), "temporal_value: \"2024-01-02\""},
      {CypherValue::local_time({0}), "temporal_value: \"00:00:00.000000000\""},
      {CypherValue::time({12 * kHour, -1800}), "temporal_value: \"12:00:00.000000000-00:30\""},
      {CypherValue::time({0, 0}), "temporal_value: \"00:00:00.000000000+00:00\""},
      // Seconds of an offset are dropped.
      {CypherValue::time({kHour + 5, 5 * 3600 + 30 * 60 + 15}),
       "temporal_value: \"01:00:00.000000005+05:30\""},
      {CypherValue::local_date_time({date(2024, 1, 2).date, 1, 0}),
       "temporal_value: \"2024-01-02T00:00:00.000000001\""},
      {CypherValue::date_time({date(2024, 1, 2).date, 0, 3600, std::string("Europe/Paris")}),
       "temporal_value: \"2024-01-02T00:00:00.000000000+01:00\""},
      {CypherValue::duration({0, 0, 1, 500'000'000}), "temporal_value: \"P0M0DT1.5S\""},
      {CypherValue::duration({14, 0, 0, 0}), "temporal_value: \"P14M0DT0S\""},
      {CypherValue::duration({0, 1, 90, 0}), "temporal_value: \"P0M1DT90S\""},
      {CypherValue::duration({0, 0, -2, 0}), "temporal_value: \"P0M0DT-2S\""},
      {CypherValue::path(path), "path_value { nodes { id: 1 labels: \"A\" } }"},
      {CypherValue::node_ref(4), "node_value { id: 4 }"},
      {CypherValue::edge_ref({9, 3, 1, 2}), "edge_value { id: 9 source: 1 target: 2 }"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(shown(cypher_value_to_grpc(row.value)), row.expected)
        << cypher::debug_value_text(row.value);
  }
}

// Records are written straight into message bytes: they must be the bytes the messages give,
// lengths of one, two and three bytes, every scalar edge and nesting included.
TEST(grpc_values, RecordBytesAreTheMessageEncoding) {
  const std::string long_text(200, 'x');
  const std::string longer_text(20000, 'y');
  CypherValue::List nested;
  for (int i = 0; i < 40; ++i) {
    nested.push_back(CypherValue::string("element " + std::to_string(i)));
  }
  const CypherValue values[] = {
      CypherValue::null(),
      CypherValue::boolean(false),
      CypherValue::boolean(true),
      CypherValue::integer(0),
      CypherValue::integer(127),
      CypherValue::integer(128),
      CypherValue::integer(-1),
      CypherValue::integer(std::numeric_limits<std::int64_t>::min()),
      CypherValue::integer(std::numeric_limits<std::int64_t>::max()),
      CypherValue::floating(0.0),
      CypherValue::floating(-0.0),
      CypherValue::floating(1.5e300),
      CypherValue::floating(std::numeric_limits<double>::quiet_NaN()),
      CypherValue::floating(-std::numeric_limits<double>::infinity()),
      CypherValue::string(""),
      CypherValue::string("h\xc3\xa9"),
      CypherValue::string(long_text),
      CypherValue::string(longer_text),
      CypherValue::bytes({0xfb, 0xff}),
      CypherValue::date(date(2024, 1, 2)),
      CypherValue::duration({0, 0, 1, 500'000'000}),
      CypherValue::list({}),
      CypherValue::list({CypherValue::null(), CypherValue::list({CypherValue::integer(-5)})}),
      CypherValue::list(nested),
      CypherValue::list({CypherValue::string(longer_text), CypherValue::floating(2.5)}),
      CypherValue::map({{"k", CypherValue::list({CypherValue::integer(1)})}}),
      CypherValue::node_ref(4),
      CypherValue::edge_ref({9, 3, 1, 2}),
  };
  for (const CypherValue& value : values) {
    std::string direct;
    append_grpc_value(CypherValue(value), direct);
    EXPECT_EQ(direct, cypher_value_to_grpc(value).SerializeAsString())
        << cypher::debug_value_text(value);
  }
  // A record of all of them, of none, and of one: the whole QueryResultItem.
  std::vector<std::vector<CypherValue>> records;
  records.emplace_back(std::begin(values), std::end(values));
  records.emplace_back();
  records.push_back({CypherValue::integer(7)});
  for (std::vector<CypherValue>& record : records) {
    v1::QueryResultItem item;
    v1::QueryRecord& expected = *item.mutable_record();
    for (const CypherValue& v : record) *expected.add_values() = cypher_value_to_grpc(v);
    std::string direct;
    append_record_item(std::move(record), direct);
    EXPECT_EQ(direct, item.SerializeAsString()) << item.ShortDebugString();
  }
}

// A row encoded from its slots gives the bytes of the record its columns' values make, the
// references in them materialised through the graph, a column without a slot (or past the row)
// null.
TEST(grpc_values, RowRecordBytesAreTheRecordOfItsValues) {
  core::GraphStore graph;
  core::PropertyMap props;
  props.emplace("name", core::PropertyValue(std::string("ada")));
  const std::uint64_t a = graph.create_node({"Person"}, props);
  const std::uint64_t b = graph.create_node({"Person", "Admin"}, {});
  const std::uint64_t e = graph.create_edge(a, b, "KNOWS", {});
  const std::uint32_t knows = graph.interner().lookup("KNOWS").value();
  const std::vector<CypherValue> values = {
      CypherValue::null(),
      CypherValue::boolean(true),
      CypherValue::boolean(false),
      CypherValue::integer(-300),
      CypherValue::integer(0),
      CypherValue::integer(std::numeric_limits<std::int64_t>::min()),
      CypherValue::floating(2.5),
      CypherValue::floating(-0.0),
      CypherValue::string(""),
      CypherValue::string("short"),
      CypherValue::string(std::string(300, 's')),
      CypherValue::list({CypherValue::node_ref(a), CypherValue::integer(1)}),
      CypherValue::map({{"who", CypherValue::node_ref(b)}}),
      CypherValue::node_ref(a),
      CypherValue::edge_ref({e, knows, a, b}),
      CypherValue::date(date(2024, 1, 2)),
  };
  cypher::frame::SlotBuffer slots;
  for (const CypherValue& v : values) slots.push_back(cypher::frame::slot_from_value(v));
  const cypher::frame::Row row(std::move(slots));
  // Every slot in reverse order, then one without a slot and one past the row.
  std::vector<std::optional<std::size_t>> columns;
  for (std::size_t i = values.size(); i-- > 0;) columns.emplace_back(i);
  columns.emplace_back(std::nullopt);
  columns.emplace_back(values.size() + 3);
  v1::QueryResultItem item;
  v1::QueryRecord& expected = *item.mutable_record();
  for (const std::optional<std::size_t>& c : columns) {
    const CypherValue v = c && *c < values.size()
                              ? cypher::eval::materialize_value(values[*c], graph)
                              : CypherValue::null();
    *expected.add_values() = cypher_value_to_grpc(v);
  }
  // The materialised node carries its labels and properties.
  ASSERT_EQ(expected.values(2).node_value().labels_size(), 1);
  ASSERT_EQ(expected.values(2).node_value().properties().at("name").string_value(), "ada");
  ASSERT_EQ(expected.values(values.size() - 1).null_value(), true);
  std::string direct = "kept";
  append_row_record_item(row.slots(), columns, graph, direct);
  EXPECT_EQ(direct, "kept" + item.SerializeAsString()) << item.ShortDebugString();
  // No column at all: an empty record.
  std::string none;
  append_row_record_item(row.slots(), {}, graph, none);
  v1::QueryResultItem empty;
  empty.mutable_record();
  EXPECT_EQ(none, empty.SerializeAsString());
}

TEST(grpc_values, StoredValueTable) {
  struct Row {
    core::PropertyValue value;
    std::string expected;
  };
  const Row rows[] = {
      {core::PropertyValue(), "null_value: true"},
      {core::PropertyValue(core::PropertyValue::Bytes{}), "bytes_value: \"\""},
      {core::PropertyValue(core::PropertyValue::Bytes{1, 2}), "bytes_value: \"\\001\\002\""},
      {core::PropertyValue(core::DateTimeValue{0}), "temporal_value: \"epoch_ms:0\""},
      {core::PropertyValue(core::DurationValue{-5}), "temporal_value: \"duration_ms:-5\""},
      {core::PropertyValue(core::PropertyValue::Vector{1.5F, -2.0F, 0.25F}),
       "list_value { values { float_value: 1.5 } values { float_value: -2 } values { "
       "float_value: 0.25 } }"},
      {core::PropertyValue("plain"), "string_value: \"plain\""},
      // A temporal value the store keeps as prefixed text goes out as that value.
      {core::PropertyValue(core::stored_temporal_text(core::StoredTextKind::Date, "2024-01-02")),
       "temporal_value: \"2024-01-02\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(shown(property_value_to_grpc(row.value)), row.expected);
    core::PropertyValue copy = row.value;
    EXPECT_EQ(shown(property_value_to_grpc(std::move(copy))), row.expected);
  }
  const v1::Value point = property_value_to_grpc(core::PropertyValue(core::Point2D{1.5, -2, 4326}));
  ASSERT_TRUE(point.has_map_value());
  const auto& e = point.map_value().entries();
  EXPECT_EQ(e.size(), 3U);
  EXPECT_EQ(e.at("srid").int_value(), 4326);
  EXPECT_EQ(e.at("x").float_value(), 1.5);
  EXPECT_EQ(e.at("y").float_value(), -2);
}

TEST(grpc_values, GraphValuesAreNoProperties) {
  v1::Value list;
  list.mutable_list_value()->add_values()->set_int_value(1);
  list.mutable_list_value()->add_values()->mutable_node_value()->set_id(3);
  core::PropertyValue out(std::int64_t{7});
  const Status s = grpc_value_to_property(list, out);
  EXPECT_EQ(s.error_code(), StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(s.error_message(), "graph types not supported as property values");
  EXPECT_EQ(out.as_int(), 7);  // untouched

  v1::Value text;
  text.set_temporal_value("2024-01-02");
  ASSERT_TRUE(grpc_value_to_property(text, out).ok());
  EXPECT_EQ(out.as_string(), "2024-01-02");  // temporal text stays text
}

}  // namespace
}  // namespace lumivale::server::grpc_api
