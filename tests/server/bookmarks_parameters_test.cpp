// Request parameters of the gRPC calls: Value messages into engine values, and the values that
// are refused with their statuses.
#include <gtest/gtest.h>

#include "cypher/debug_text.h"
#include "grpc/proto/value.pb.h"  // generated from server/grpc/proto/value.proto
#include "server/grpc/value_convert.h"

namespace lumivale::server::grpc_api {
namespace {

using cypher::CypherValue;

// Values compared through their debug rendering, which tells every kind and text apart.
std::string shown(const CypherValue& value) { return cypher::fmt_debug_cypher_value(value); }

TEST(bookmarks_parameters, ConvertsNullsListsMapsAndEntities) {
  GrpcValueMap params;
  params["n"].set_null_value(true);
  params["none"];  // no member at all
  auto* list = params["l"].mutable_list_value();
  list->add_values()->set_int_value(-5);
  list->add_values()->set_string_value("s");
  list->add_values()->set_bool_value(false);
  (*params["m"].mutable_map_value()->mutable_entries())["f"].set_float_value(1.5);
  params["t"].set_temporal_value("2024-01-02");
  auto* node = params["node"].mutable_node_value();
  node->set_id(7);
  node->add_labels("A");
  node->add_labels("B");
  (*node->mutable_properties())["blob"].set_bytes_value(std::string("\x00\x01", 2));
  (*node->mutable_properties())["when"].set_temporal_value("epoch_ms:5");
  auto* edge = params["edge"].mutable_edge_value();
  edge->set_id(3);
  edge->set_edge_type("R");
  edge->set_source(1);
  edge->set_target(2);

  cypher::session::ParameterMap out;
  ASSERT_TRUE(convert_grpc_parameters(params, out).ok());
  ASSERT_EQ(out.size(), params.size());
  EXPECT_EQ(shown(out.at("n")), shown(CypherValue::null()));
  EXPECT_EQ(shown(out.at("none")), shown(CypherValue::null()));
  EXPECT_EQ(shown(out.at("l")),
            shown(CypherValue::list({CypherValue::integer(-5), CypherValue::string("s"),
                                     CypherValue::boolean(false)})));
  EXPECT_EQ(shown(out.at("m")), shown(CypherValue::map({{"f", CypherValue::floating(1.5)}})));
  EXPECT_EQ(shown(out.at("t")), shown(CypherValue::string("2024-01-02")));
  cypher::NodeValue expected_node{7, {"A", "B"}, {}};
  expected_node.properties["blob"] = core::PropertyValue(core::PropertyValue::Bytes{0, 1});
  expected_node.properties["when"] = core::PropertyValue("epoch_ms:5");
  EXPECT_EQ(shown(out.at("node")), shown(CypherValue::node(expected_node)));
  EXPECT_EQ(shown(out.at("edge")), shown(CypherValue::edge(cypher::EdgeValue{3, "R", 1, 2, {}})));
}

TEST(bookmarks_parameters, RefusedValuesFailTheWholeMap) {
  struct Case {
    std::function<void(v1::Value&)> build;
    std::string message;
  };
  const Case cases[] = {
      {[](v1::Value& v) { v.mutable_list_value()->add_values()->mutable_path_value(); },
       "path values not supported as parameters"},
      {[](v1::Value& v) { v.set_bytes_value("ab"); },
       "bytes values are not supported as Cypher parameters; encode as base64 string"},
      {[](v1::Value& v) {
         (*v.mutable_node_value()->mutable_properties())["inner"].mutable_node_value()->set_id(1);
       },
       "graph types not supported as property values"},
      {[](v1::Value& v) {
         (*v.mutable_edge_value()->mutable_properties())["p"]
             .mutable_list_value()
             ->add_values()
             ->mutable_path_value();
       },
       "graph types not supported as property values"},
      {[](v1::Value& v) { (*v.mutable_map_value()->mutable_entries())["x"].set_bytes_value("b"); },
       "bytes values are not supported as Cypher parameters; encode as base64 string"},
  };
  for (const Case& c : cases) {
    GrpcValueMap params;
    params["ok"].set_int_value(1);
    c.build(params["bad"]);
    cypher::session::ParameterMap out;
    const Status status = convert_grpc_parameters(params, out);
    EXPECT_EQ(status.error_code(), StatusCode::INVALID_ARGUMENT) << c.message;
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_TRUE(out.empty());
  }
}

TEST(bookmarks_parameters, PropertyMapsKeepBytesAndRefuseGraphValues) {
  GrpcValueMap props;
  props["b"].set_bytes_value("xy");
  props["l"].mutable_list_value()->add_values()->set_float_value(2.0);
  core::PropertyMap out;
  ASSERT_TRUE(grpc_properties_to_map(props, out).ok());
  EXPECT_EQ(out.at("b"), core::PropertyValue(core::PropertyValue::Bytes{'x', 'y'}));
  EXPECT_EQ(out.at("l"), core::PropertyValue(core::PropertyValue::List{core::PropertyValue(2.0)}));
  props["e"].mutable_edge_value();
  const Status status = grpc_properties_to_map(props, out);
  EXPECT_EQ(status.error_code(), StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "graph types not supported as property values");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace lumivale::server::grpc_api
