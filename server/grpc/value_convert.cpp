#include "server/grpc/value_convert.h"

#include "grpc/proto/value.pb.h"  // generated from server/grpc/proto/value.proto

namespace lumivale::server::grpc_api {
namespace {

::grpc::Status invalid(const char* message) {
  return ::grpc::Status(::grpc::StatusCode::INVALID_ARGUMENT, message);
}

::grpc::Status to_property(const v1::Value& value, core::PropertyValue& out) {
  switch (value.kind_case()) {
    case v1::Value::KIND_NOT_SET:
    case v1::Value::kNullValue:
      out = core::PropertyValue();
      break;
    case v1::Value::kBoolValue:
      out = core::PropertyValue(value.bool_value());
      break;
    case v1::Value::kIntValue:
      out = core::PropertyValue(static_cast<std::int64_t>(value.int_value()));
      break;
    case v1::Value::kFloatValue:
      out = core::PropertyValue(value.float_value());
      break;
    case v1::Value::kStringValue:
      out = core::PropertyValue(value.string_value());
      break;
    case v1::Value::kTemporalValue:
      out = core::PropertyValue(value.temporal_value());
      break;
    case v1::Value::kBytesValue: {
      const std::string& bytes = value.bytes_value();
      out = core::PropertyValue(core::PropertyValue::Bytes(bytes.begin(), bytes.end()));
      break;
    }
    case v1::Value::kListValue: {
      core::PropertyValue::List list;
      list.reserve(value.list_value().values_size());
      for (const v1::Value& element : value.list_value().values()) {
        core::PropertyValue converted;
        if (auto status = to_property(element, converted); !status.ok()) return status;
        list.push_back(std::move(converted));
      }
      out = core::PropertyValue(std::move(list));
      break;
    }
    case v1::Value::kMapValue: {
      core::PropertyMap map;
      if (auto status = grpc_properties_to_map(value.map_value().entries(), map); !status.ok()) {
        return status;
      }
      out = core::PropertyValue(std::move(map));
      break;
    }
    case v1::Value::kNodeValue:
    case v1::Value::kEdgeValue:
    case v1::Value::kPathValue:
      return invalid("graph types not supported as property values");
  }
  return ::grpc::Status::OK;
}

}  // namespace

::grpc::Status grpc_properties_to_map(const GrpcValueMap& properties, core::PropertyMap& out) {
  core::PropertyMap result;
  for (const auto& [name, value] : properties) {
    core::PropertyValue converted;
    if (auto status = to_property(value, converted); !status.ok()) {
      out.clear();
      return status;
    }
    result.insert_or_assign(name, std::move(converted));
  }
  out = std::move(result);
  return ::grpc::Status::OK;
}

::grpc::Status convert_grpc_value(const v1::Value& value, cypher::CypherValue& out) {
  using cypher::CypherValue;
  switch (value.kind_case()) {
    case v1::Value::KIND_NOT_SET:
    case v1::Value::kNullValue:
      out = CypherValue::null();
      break;
    case v1::Value::kBoolValue:
      out = CypherValue::boolean(value.bool_value());
      break;
    case v1::Value::kIntValue:
      out = CypherValue::integer(value.int_value());
      break;
    case v1::Value::kFloatValue:
      out = CypherValue::floating(value.float_value());
      break;
    case v1::Value::kStringValue:
      out = CypherValue::string(value.string_value());
      break;
    // Kept as text: the temporal form is not parsed into a temporal value.
    case v1::Value::kTemporalValue:
      out = CypherValue::string(value.temporal_value());
      break;
    case v1::Value::kListValue: {
      CypherValue::List list;
      list.reserve(value.list_value().values_size());
      for (const v1::Value& element : value.list_value().values()) {
        CypherValue converted;
        if (auto status = convert_grpc_value(element, converted); !status.ok()) return status;
        list.push_back(std::move(converted));
      }
      out = CypherValue::list(std::move(list));
      break;
    }
    case v1::Value::kMapValue: {
      CypherValue::Map map;
      for (const auto& [key, element] : value.map_value().entries()) {
        CypherValue converted;
        if (auto status = convert_grpc_value(element, converted); !status.ok()) return status;
        map.insert_or_assign(key, std::move(converted));
      }
      out = CypherValue::map(std::move(map));
      break;
    }
    case v1::Value::kNodeValue: {
      const v1::NodeValue& node = value.node_value();
      cypher::NodeValue result;
      result.id = node.id();
      result.labels.assign(node.labels().begin(), node.labels().end());
      if (auto status = grpc_properties_to_map(node.properties(), result.properties);
          !status.ok()) {
        return status;
      }
      out = CypherValue::node(std::move(result));
      break;
    }
    case v1::Value::kEdgeValue: {
      const v1::EdgeValue& edge = value.edge_value();
      cypher::EdgeValue result;
      result.id = edge.id();
      result.edge_type = edge.edge_type();
      result.source = edge.source();
      result.target = edge.target();
      if (auto status = grpc_properties_to_map(edge.properties(), result.properties);
          !status.ok()) {
        return status;
      }
      out = CypherValue::edge(std::move(result));
      break;
    }
    case v1::Value::kPathValue:
      return invalid("path values not supported as parameters");
    case v1::Value::kBytesValue:
      return invalid(
          "bytes values are not supported as Cypher parameters; encode as base64 string");
  }
  return ::grpc::Status::OK;
}

::grpc::Status convert_grpc_parameters(const GrpcValueMap& parameters,
                                       cypher::session::ParameterMap& out) {
  cypher::session::ParameterMap result;
  for (const auto& [name, value] : parameters) {
    cypher::CypherValue converted;
    if (auto status = convert_grpc_value(value, converted); !status.ok()) {
      out.clear();
      return status;
    }
    result.insert_or_assign(name, std::move(converted));
  }
  out = std::move(result);
  return ::grpc::Status::OK;
}

}  // namespace lumivale::server::grpc_api
