#include "server/auth/privilege.h"

#include "server/auth/role.h"
#include "server/auth/shared_auth_catalog.h"

namespace lumivale::server::auth {

std::optional<std::string_view> privilege_refusal(std::uint8_t role, bool administers, bool writes) {
  if (role == Role::kNoRole) return std::nullopt;
  if (administers && role != Role::ADMIN) return kAdminPrivilegeRequired;
  if (writes && role == Role::READER) return kWritePrivilegeRequired;
  return std::nullopt;
}

const cypher::session::Principal& api_key_holder() {
  static const cypher::session::Principal holder =
      cypher::session::Principal::api_key_holder("api-user");
  return holder;
}

std::optional<std::uint8_t> caller_role(const SharedAuthCatalog* users,
                                        const cypher::session::Principal& caller) {
  if (users == nullptr || !users->auth_enabled()) return Role::kNoRole;
  // The key is checked before any name: a catalogue user may bear the name the key holder is
  // shown under.
  if (caller.by_api_key) return Role(Role::ADMIN).byte();
  if (!caller.user) return std::nullopt;
  const std::optional<Role> role = users->current_role(*caller.user);
  if (!role) return std::nullopt;
  return role->byte();
}

}  // namespace lumivale::server::auth
