// The outcome of a gRPC call as the service gives it (code, message, details), and how one
// answer message is written. The transport turns a status into "grpc-status", a percent-encoded
// "grpc-message" and, when there are details, "grpc-status-details-bin".
#pragma once

#include <string>
#include <utility>

namespace lumivale::server::grpc_api {

// The status codes of the gRPC protocol, by their protocol names.
enum class StatusCode : int {
  OK = 0,
  CANCELLED = 1,
  UNKNOWN = 2,
  INVALID_ARGUMENT = 3,
  DEADLINE_EXCEEDED = 4,
  NOT_FOUND = 5,
  ALREADY_EXISTS = 6,
  PERMISSION_DENIED = 7,
  RESOURCE_EXHAUSTED = 8,
  FAILED_PRECONDITION = 9,
  ABORTED = 10,
  OUT_OF_RANGE = 11,
  UNIMPLEMENTED = 12,
  INTERNAL = 13,
  UNAVAILABLE = 14,
  DATA_LOSS = 15,
  UNAUTHENTICATED = 16,
};

class Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}
  Status(StatusCode code, std::string message, std::string details)
      : code_(code), message_(std::move(message)), details_(std::move(details)) {}

  static const Status OK;
  static const Status CANCELLED;

  bool ok() const { return code_ == StatusCode::OK; }
  StatusCode error_code() const { return code_; }
  const std::string& error_message() const { return message_; }
  const std::string& error_details() const { return details_; }

 private:
  StatusCode code_ = StatusCode::OK;
  std::string message_;
  std::string details_;
};

inline const Status Status::OK{};
inline const Status Status::CANCELLED{StatusCode::CANCELLED, ""};

// How one answer message goes out. `no_compression`: this message goes plain even on a
// compressed call. (The transport sends whatever is queued together, so no message is held
// back for the next.)
struct WriteOptions {
  bool no_compression = false;
  void set_no_compression() { no_compression = true; }
};

}  // namespace lumivale::server::grpc_api
