// Conversions of the gRPC Value messages that arrive in requests: query parameters into engine
// values, property maps into stored property values. A value that cannot be converted gives the
// INVALID_ARGUMENT status the request fails with.
//
// The namespace is not named after the folder: a namespace "grpc" inside lumivale::server would
// hide the gRPC library's own for every server file.
#pragma once

#include <google/protobuf/map.h>
#include <grpcpp/support/status.h>

#include <string>

#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"
#include "cypher/session/session.h"

namespace lumivale::v1 {
class Value;
}

namespace lumivale::server::grpc_api {

using GrpcValueMap = google::protobuf::Map<std::string, v1::Value>;

// One parameter: null (or no member), boolean, integer, float, string and temporal text as
// strings, lists and maps element by element, nodes and relationships with their properties
// converted as stored properties. Paths and bytes are refused.
::grpc::Status convert_grpc_value(const v1::Value& value, cypher::CypherValue& out);

// Every parameter of a request; the first failure is returned and `out` is left empty.
::grpc::Status convert_grpc_parameters(const GrpcValueMap& parameters,
                                       cypher::session::ParameterMap& out);

// A property map of a request: nodes, relationships and paths are refused with "graph types not
// supported as property values"; bytes stay bytes. The first failure is returned and `out` is
// left empty.
::grpc::Status grpc_properties_to_map(const GrpcValueMap& properties, core::PropertyMap& out);

}  // namespace lumivale::server::grpc_api
