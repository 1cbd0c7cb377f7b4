// BoltClientError: every failure of the shell's Bolt client, as one value that the backend hands
// to the shell only as its text form.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "server/bolt/server_error.h"

namespace lumivale::cli::bolt {

using server::bolt::ServerError;

class BoltClientError : public std::exception {
 public:
  enum class Kind : std::uint8_t { Io, Server, Protocol, Failure, Shell };

  // The text of an input/output error ("Connection refused", "early eof").
  static BoltClientError io(std::string text);
  static BoltClientError server(ServerError error);
  static BoltClientError protocol(std::string text);
  static BoltClientError failure(std::string code, std::string message);
  // What the shell itself makes of an exchange (an answer too large, a lost connection, a server
  // that does not answer, a cancelled statement): the text is shown as it is.
  static BoltClientError shell(std::string text);

  Kind kind() const { return kind_; }
  // Set for Server only.
  const std::optional<ServerError>& server_error() const { return server_error_; }
  // Io, Protocol and Shell: the payload text; Failure: the code.
  const std::string& text() const { return text_; }
  // Failure only.
  const std::string& message() const { return message_; }

  // "I/O error: …", "server error: …", "protocol error: …", code ": " message, or the Shell text.
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  BoltClientError(Kind kind, std::string text, std::string message,
                  std::optional<ServerError> server);

  Kind kind_;
  std::string text_;
  std::string message_;
  std::optional<ServerError> server_error_;
  std::string display_;
};

}  // namespace lumivale::cli::bolt
