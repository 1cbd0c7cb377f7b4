// The error of the user catalogue: what() is the exact text the front ends pass on ("user 'x'
// already exists", "bcrypt error: ...", "auth catalog deserialization error: ..."). No text
// built here ever carries a password.
#pragma once

#include <stdexcept>
#include <string>

namespace lumivale::server::auth {

class AuthError : public std::runtime_error {
 public:
  enum class Kind { UserExists, NoSuchUser, Bcrypt, Deserialization };

  AuthError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace lumivale::server::auth
