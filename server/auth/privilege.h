// The one rule by which every surface whose callers sign in as users decides what a statement may
// do: administration (users, databases, aliases, triggers) is for an ADMIN, writing for anyone but
// a READER. A caller without a role (no users, so nobody signs in) may do everything. Each surface
// answers a refusal in its own protocol, with these texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivale::server::auth {

inline constexpr std::string_view kAdminPrivilegeRequired = "admin privilege required";
inline constexpr std::string_view kWritePrivilegeRequired = "write privilege required";

// The refusal for a caller of `role` (a Role byte, or Role::kNoRole) of a statement that
// `administers` and/or `writes`, or none when it may run. Administration is asked first, so a
// READER's CREATE USER is refused as administration.
std::optional<std::string_view> privilege_refusal(std::uint8_t role, bool administers, bool writes);

}  // namespace lumivale::server::auth
