// RegistryError: a refused registry operation. what() is the exact message the front ends pass on
// (Bolt tells the kinds apart by the words "already exists" and "does not exist" in it).
#pragma once

#include <stdexcept>
#include <string>

namespace lumivale::server::registry {

class RegistryError : public std::runtime_error {
 public:
  explicit RegistryError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace lumivale::server::registry
