#include "server/auth/role.h"

#include <array>
#include <string>

#include "cypher/unicode_text.h"

namespace lumivale::server::auth {

namespace {

constexpr std::array<std::string_view, 3> kTexts = {"READER", "EDITOR", "ADMIN"};

}  // namespace

std::optional<Role> Role::parse(std::string_view text) {
  // Full case mapping, as for the commands: "admın" (dotless i) reads as ADMIN too.
  const std::string upper = cypher::unicode_upper(text);
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (upper == kTexts[i]) return Role(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::optional<Role> Role::from_byte(std::uint64_t byte) {
  if (byte > ADMIN) return std::nullopt;
  return Role(static_cast<Value>(byte));
}

std::string_view Role::text() const { return kTexts[value_]; }

}  // namespace lumivale::server::auth
