// The message layer of the shell's Bolt client: one request sent as chunks and flushed, one
// answer gathered (at most 16 MiB), decoded and judged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/bolt_client/client_error.h"
#include "cli/bolt_client/client_request.h"
#include "cli/bolt_client/stream.h"
#include "server/bolt/messages.h"

namespace lumivale::cli::bolt {

using server::bolt::BoltResponse;

// The bytes of one request as it goes out: the encoded structure, chunked, with the end marker.
std::vector<std::uint8_t> frame_request(const ClientRequest& request);

// Sends the request and flushes the stream. Throws BoltClientError: a chunk that cannot be
// written is Server (Io), a failing flush Io.
Task<void> bolt_write_chunks(BoltStream& stream, const ClientRequest& request);

// Receives one message. Throws BoltClientError: Server (ConnectionClosed at any end of stream,
// Io, Protocol for a value that is not an answer), Protocol ("decode error: …"), Shell with
// answer_too_large_text for a message beyond 16 MiB, whose remaining chunks have then been read
// and dropped (the stream stands at the next message).
Task<BoltResponse> bolt_read_message(BoltStream& stream);

// "answer too large (N bytes, at most 16 MiB)".
std::string answer_too_large_text(std::size_t bytes);

// The next message when it is one chunk that the stream's read buffer holds completely: taken and
// judged as bolt_read_message would, without waiting. None (nothing taken) otherwise.
std::optional<BoltResponse> bolt_take_buffered_message(BoltStream& stream);

// The metadata of a SUCCESS. A FAILURE throws Failure (label " failed: " code, message); any
// other answer Protocol ("expected SUCCESS after <label>, got <debug form>").
Task<PackStreamMap> bolt_expect_success(BoltStream& stream, std::string_view label);

// The last "code" and "message" texts of a FAILURE's metadata, with the defaults of a syntax
// error's code and "unknown error".
std::pair<std::string, std::string> failure_code_and_message(const PackStreamMap& metadata);

// One decoded value as an answer; throws ServerError (Protocol).
BoltResponse parse_bolt_response(PackStreamValue value);

// Ignored, Success { metadata: [...] }, Failure { metadata: [...] }, Record { fields: [...] }.
std::string response_debug_text(const BoltResponse& response);

}  // namespace lumivale::cli::bolt
