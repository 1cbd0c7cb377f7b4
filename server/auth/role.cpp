#include "server/auth/role.h"

#include <array>

namespace lumivale::server::auth {

namespace {

constexpr std::array<std::string_view, 3> kTexts = {"READER", "EDITOR", "ADMIN"};

bool equals_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Role> Role::parse(std::string_view text) {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (equals_upper(text, kTexts[i])) return Role(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::optional<Role> Role::from_byte(std::uint64_t byte) {
  if (byte > ADMIN) return std::nullopt;
  return Role(static_cast<Value>(byte));
}

std::string_view Role::text() const { return kTexts[value_]; }

}  // namespace lumivale::server::auth
