#include "cli/bolt_client/client_error.h"

#include <utility>

namespace lumivale::cli::bolt {

BoltClientError::BoltClientError(Kind kind, std::string text, std::string message,
                                 std::optional<ServerError> server)
    : kind_(kind),
      text_(std::move(text)),
      message_(std::move(message)),
      server_error_(std::move(server)) {
  switch (kind_) {
    case Kind::Io:
      display_ = "I/O error: " + text_;
      break;
    case Kind::Server:
      display_ = std::string("server error: ") + server_error_->what();
      break;
    case Kind::Protocol:
      display_ = "protocol error: " + text_;
      break;
    case Kind::Failure:
      display_ = text_ + ": " + message_;
      break;
    case Kind::Shell:
      display_ = text_;
      break;
  }
}

BoltClientError BoltClientError::io(std::string text) {
  return {Kind::Io, std::move(text), {}, std::nullopt};
}
BoltClientError BoltClientError::server(ServerError error) {
  return {Kind::Server, {}, {}, std::move(error)};
}
BoltClientError BoltClientError::protocol(std::string text) {
  return {Kind::Protocol, std::move(text), {}, std::nullopt};
}
BoltClientError BoltClientError::failure(std::string code, std::string message) {
  return {Kind::Failure, std::move(code), std::move(message), std::nullopt};
}
BoltClientError BoltClientError::shell(std::string text) {
  return {Kind::Shell, std::move(text), {}, std::nullopt};
}

}  // namespace lumivale::cli::bolt
