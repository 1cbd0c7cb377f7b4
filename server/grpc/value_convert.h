// Conversions of the gRPC Value messages that arrive in requests: query parameters into engine
// values, property maps into stored property values. A value that cannot be converted gives the
// INVALID_ARGUMENT status the request fails with.
//
// The namespace is not named after the folder: a namespace "grpc" inside lumivale::server would
// hide the gRPC library's own for every server file.
#pragma once

#include <google/protobuf/map.h>
#include <google/protobuf/repeated_ptr_field.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/slot_value.h"
#include "cypher/session/session.h"
#include "server/grpc/call_status.h"

namespace lumivale::v1 {
class Value;
class NodeValue;
class EdgeValue;
class QueryNotification;
}  // namespace lumivale::v1
namespace lumivale::core {
class GraphAccess;
}
namespace lumivale::server::notification {
struct Notification;
}

namespace lumivale::server::grpc_api {

using GrpcValueMap = google::protobuf::Map<std::string, v1::Value>;

// One parameter: null (or no member), boolean, integer, float, string and temporal text as
// strings, lists and maps element by element, nodes and relationships with their properties
// converted as stored properties. Paths and bytes are refused.
Status convert_grpc_value(const v1::Value& value, cypher::CypherValue& out);

// Every parameter of a request; the first failure is returned and `out` is left empty.
Status convert_grpc_parameters(const GrpcValueMap& parameters, cypher::session::ParameterMap& out);

// A property map of a request: nodes, relationships and paths are refused with "graph types not
// supported as property values"; bytes stay bytes. The first failure is returned and `out` is
// left empty.
Status grpc_properties_to_map(const GrpcValueMap& properties, core::PropertyMap& out);

// One stored property as the client reads it. Strings carrying the engine's temporal prefix go
// out as the temporal text of the value they hold, as the same value read by RETURN would.
// Stored byte arrays stay raw bytes, stored DateTime and Duration numbers "epoch_ms:N" and
// "duration_ms:N", points maps of srid, x, y (and z), vectors lists of doubles.
v1::Value property_value_to_grpc(const core::PropertyValue& value);
v1::Value property_value_to_grpc(core::PropertyValue&& value);
void property_map_to_grpc(core::PropertyMap properties, GrpcValueMap& out);

// One engine value: byte arrays as padded base64 text, temporal values as their gRPC text form,
// paths with only their materialised elements. Never fails.
v1::Value cypher_value_to_grpc(cypher::CypherValue value);
void cypher_value_to_grpc(cypher::CypherValue value, v1::Value& out);

// The same value appended to `out` as the bytes of its Value message, without building it: the
// encoding cypher_value_to_grpc and the message's serialization would give.
void append_grpc_value(cypher::CypherValue&& value, std::string& out);
// A result record appended as a whole QueryResultItem holding its QueryRecord.
void append_record_item(std::vector<cypher::CypherValue>&& record, std::string& out);
// A result row appended as the QueryResultItem append_record_item gives for its record: each
// column read from its slot of `row` (none, or one past the row: null), references
// materialised through `graph`. Keeps no state: rows may be encoded on several threads at once.
void append_row_record_item(std::span<const cypher::frame::SlotValue> row,
                            std::span<const std::optional<std::size_t>> column_slots,
                            const core::GraphAccess& graph, std::string& out);

// The gRPC text of a temporal engine value: times always with nine fraction digits, offsets
// as +HH:MM ("+00:00" for zero), durations as P<months>M<days>DT<seconds>S. Empty for any other
// kind.
std::string grpc_temporal_text(const cypher::CypherValue& value);

// A client value as a stored property; INVALID_ARGUMENT "graph types not supported as property
// values" for a node, relationship or path at any depth.
Status grpc_value_to_property(const v1::Value& value, core::PropertyValue& out);

// A stored node or relationship read through `graph`; NOT_FOUND with the store's text when the
// lookup fails.
Status grpc_node_value(const core::GraphAccess& graph, std::uint64_t id, v1::NodeValue& out);
Status grpc_edge_value(const core::GraphAccess& graph, std::uint64_t id, v1::EdgeValue& out);

// The summary's notifications, in order; severity "WARNING" or "INFORMATION".
void notifications_to_grpc(const std::vector<notification::Notification>& notes,
                           google::protobuf::RepeatedPtrField<v1::QueryNotification>& out);

}  // namespace lumivale::server::grpc_api
