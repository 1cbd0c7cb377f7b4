// The one rule by which every surface whose callers sign in as users decides what a statement may
// do: administration (users, databases, aliases, triggers) is for an ADMIN, writing for anyone but
// a READER. A caller without a role (no users, so nobody signs in) may do everything. The holder of
// the server's API key holds ADMIN's rights, whatever name its statements are shown under. Each
// surface answers a refusal in its own protocol, with these texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cypher/session/principal.h"

namespace lumivale::server::auth {

class SharedAuthCatalog;

inline constexpr std::string_view kAdminPrivilegeRequired = "admin privilege required";
inline constexpr std::string_view kWritePrivilegeRequired = "write privilege required";

// The caller of every statement that comes by the server's API key (the HTTP query and import
// routes, WebSocket, MCP): shown as "api-user", with ADMIN's rights. One value for the process.
const cypher::session::Principal& api_key_holder();

// The refusal for a caller of `role` (a Role byte, or Role::kNoRole) of a statement that
// `administers` and/or `writes`, or none when it may run. Administration is asked first, so a
// READER's CREATE USER is refused as administration.
std::optional<std::string_view> privilege_refusal(std::uint8_t role, bool administers, bool writes);

// The role (a Role byte) the rule above takes for `caller`: Role::kNoRole while users are off (or
// with no catalogue), ADMIN for the holder of the API key, else the catalogue's current role of
// the caller's user; none for a caller without one (nobody signed in, or a user since dropped).
std::optional<std::uint8_t> caller_role(const SharedAuthCatalog* users,
                                        const cypher::session::Principal& caller);

}  // namespace lumivale::server::auth
