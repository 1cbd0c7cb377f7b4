// The one error type of the training core. The procedure side maps the kind onto its own
// categories; the message is shown to users as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace lumivale::ml {

enum class ErrorKind {
  InvalidInput,  // the caller's data does not fit (shapes, malformed records, bad adjacencies)
  NotFound,      // a storage key that is not there
  Internal,      // a caller broke a precondition that its own construction guarantees
  Interrupted,   // the run's cancellation flag was set
  Other,
};

class MlError : public std::runtime_error {
 public:
  MlError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace lumivale::ml
