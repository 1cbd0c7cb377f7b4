// ServerError: every failure on the Bolt side of the server, from a socket read to a query error,
// and how one becomes the status code, message and GQL status record of a FAILURE answer.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "server/bolt/messages.h"
#include "server/packstream/value.h"

namespace lumivale::cypher {
class CypherError;
}

namespace lumivale::server::bolt {

class ServerError : public std::exception {
 public:
  // Kind numbers are part of the interface: never reorder.
  enum class Kind : std::uint8_t {
    Io,                // 0
    PackStream,        // 1: the bytes are not a well-formed value
    Protocol,          // 2: the value is not a well-formed message or parameter
    Handshake,         // 3
    SyntaxError,       // 4
    TypeError,         // 5
    SemanticError,     // 6
    Query,             // 7
    Graph,             // 8
    ConnectionClosed,  // 9
  };

  // `message` is the payload text; Io takes the operating system's own text.
  ServerError(Kind kind, std::string message);
  static ServerError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static ServerError pack_stream(std::string m) { return {Kind::PackStream, std::move(m)}; }
  static ServerError protocol(std::string m) { return {Kind::Protocol, std::move(m)}; }
  static ServerError handshake(std::string m) { return {Kind::Handshake, std::move(m)}; }
  static ServerError connection_closed() { return {Kind::ConnectionClosed, {}}; }

  Kind kind() const { return kind_; }
  // The payload without the display prefix (empty for ConnectionClosed).
  const std::string& message() const { return message_; }
  // The display text: "protocol error: " + message, "connection closed", ...
  const char* what() const noexcept override { return text_.c_str(); }
  // The developer rendering: the variant name and the quoted payload, Protocol("missing field").
  std::string debug_text() const;

 private:
  Kind kind_;
  std::string message_;
  std::string text_;
};

// The engine's error as the server's: syntax errors as "at position N: " + message, type,
// semantic and runtime errors with the engine's message, store errors with their own text.
ServerError query_error_to_server_error(const cypher::CypherError& error);

// A status code and the message sent with it.
struct StatusAnswer {
  std::string_view code;  // one of the fixed code texts
  std::string message;
};

// The status code by the error's kind and the first rule its message matches (case-sensitive
// substrings). String kinds send their payload; Io, PackStream, Handshake and ConnectionClosed
// their whole display text.
StatusAnswer neo_status_code(const ServerError& error);

// The GQL status record of a status code (protocol 5.7 and later).
struct GqlStatus {
  std::string_view status;       // five characters, "42001"
  std::string_view description;  // "error: syntax error or access rule violation - invalid syntax"
};
GqlStatus gql_status_of(std::string_view code);
// "CLIENT_ERROR", "TRANSIENT_ERROR" or "DATABASE_ERROR".
std::string_view classification_of(std::string_view code);
// "WARNING" for transient errors, "ERROR" otherwise.
std::string_view severity_of(std::string_view code);

// The FAILURE metadata map for the negotiated protocol version: code and message; on 5.6 also
// diagnostic_record; from 5.7 on neo4j_code, gql_status, description and diagnostic_record.
PackStreamMap failure_metadata(std::uint8_t major, std::uint8_t minor, std::string_view code,
                               std::string_view message);
// The FAILURE answer carrying that metadata.
BoltResponse build_failure_message(std::uint8_t major, std::uint8_t minor, std::string_view code,
                                   std::string_view message);

}  // namespace lumivale::server::bolt
