#include "server/auth/privilege.h"

#include "server/auth/role.h"

namespace lumivale::server::auth {

std::optional<std::string_view> privilege_refusal(std::uint8_t role, bool administers, bool writes) {
  if (role == Role::kNoRole) return std::nullopt;
  if (administers && role != Role::ADMIN) return kAdminPrivilegeRequired;
  if (writes && role == Role::READER) return kWritePrivilegeRequired;
  return std::nullopt;
}

}  // namespace lumivale::server::auth
