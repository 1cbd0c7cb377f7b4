// The three roles a user can hold. The stored byte (READER 0, EDITOR 1, ADMIN 2) is part of the
// catalogue blob and of the role codes that front ends pass around, so it must never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivale::server::auth {

class Role {
 public:
  enum Value : std::uint8_t { READER = 0, EDITOR = 1, ADMIN = 2 };
  // Where an optional role travels as one byte, this byte means "no role".
  static constexpr std::uint8_t kNoRole = 3;

  constexpr Role(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)

  // "reader", "Editor", "ADMIN", ... (upper-cased with the full Unicode rules, then compared
  // exactly); none for any other text.
  static std::optional<Role> parse(std::string_view text);
  // The role stored as `byte`; none above 2.
  static std::optional<Role> from_byte(std::uint64_t byte);

  constexpr Value value() const { return value_; }
  constexpr std::uint8_t byte() const { return value_; }
  // "READER", "EDITOR" or "ADMIN".
  std::string_view text() const;

  friend constexpr bool operator==(Role a, Role b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

}  // namespace lumivale::server::auth
