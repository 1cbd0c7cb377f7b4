// The exact check of a request's encoding, made before protobuf parses it. Protobuf alone would
// skip a known field that arrives with the wrong wire type (a `detach` sent length-delimited would
// delete without detaching) and answers every fault with one vague text; this check refuses such
// input and names the fault as clients are told it: "failed to decode Protobuf message: ", one
// "Message.field: " per message level the fault sits in (innermost first; a Value member is
// named `kind`; map entries, keys and skipped fields add none), then the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace google::protobuf {
class Descriptor;
}

namespace lumivale::server::grpc_api {

// Nested messages (every Value, list, map, map entry, node, edge and path) a request may hold
// below its top level.
inline constexpr int kWireNestingLimit = 100;

inline constexpr std::string_view kDecodeFailurePrefix = "failed to decode Protobuf message: ";

// None when `payload` is a well-formed encoding of `message`; otherwise the full failure text.
// Safe from any thread; the rules of each message are worked out once.
std::optional<std::string> wire_check(const google::protobuf::Descriptor& message,
                                      std::string_view payload);

// The same, and on success the payload made ready for protobuf: a map field that arrived under
// another wire type, which this check reads as an entry all the same, gets its key's wire type set
// to length-delimited, so protobuf reads the entry too rather than skipping or refusing it; and a
// key or length written in more than five bytes (a valid varint that protobuf refuses) is written
// in its shortest form, the lengths of the messages around it following.
// `nested`, when given, receives the number of nested messages the payload holds.
std::optional<std::string> wire_check_for_parse(const google::protobuf::Descriptor& message,
                                                std::string& payload,
                                                std::uint64_t* nested = nullptr);

// What a checked request of `bytes` with `nested` messages below its top level holds once
// protobuf has parsed it and its values are engine values (an estimate from above: each nested
// message is a protobuf object, a slot of its list or map and an engine value; each byte may be
// copied twice).
std::uint64_t decoded_request_bytes(std::uint64_t bytes, std::uint64_t nested);

}  // namespace lumivale::server::grpc_api
