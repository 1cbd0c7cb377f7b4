// The rule every surface with users applies to a statement, over every role and every kind of
// statement: administration for an ADMIN only, writing for all but a READER, everything for a
// caller without a role.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "server/auth/privilege.h"
#include "server/auth/role.h"
#include "server/auth/shared_auth_catalog.h"

namespace lumivale::server::auth {
namespace {

TEST(Privilege, RolesAgainstKindsOfStatement) {
  constexpr std::optional<std::string_view> ok;
  const std::optional<std::string_view> admin = kAdminPrivilegeRequired;
  const std::optional<std::string_view> write = kWritePrivilegeRequired;
  const struct {
    std::uint8_t role;
    // read, write, administration that reads, administration that writes
    std::optional<std::string_view> expected[4];
  } cases[] = {
      {Role::READER, {ok, write, admin, admin}},
      {Role::EDITOR, {ok, ok, admin, admin}},
      {Role::ADMIN, {ok, ok, ok, ok}},
      {Role::kNoRole, {ok, ok, ok, ok}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    EXPECT_EQ(privilege_refusal(c.role, false, false), c.expected[0]);
    EXPECT_EQ(privilege_refusal(c.role, false, true), c.expected[1]);
    EXPECT_EQ(privilege_refusal(c.role, true, false), c.expected[2]);
    EXPECT_EQ(privilege_refusal(c.role, true, true), c.expected[3]);
  }
}

TEST(Privilege, TheCallersRoleComesFromTheKeyBeforeAnyName) {
  using cypher::session::Principal;
  const auto by_key = [](std::optional<std::string> name) {
    Principal p(std::move(name));
    p.by_api_key = true;
    return p;
  };
  auto users = SharedAuthCatalog::create();
  // Without users nobody has a role, so everybody may do everything.
  EXPECT_EQ(caller_role(users.get(), by_key("api-user")), Role::kNoRole);
  EXPECT_EQ(caller_role(users.get(), Principal("ed")), Role::kNoRole);
  EXPECT_EQ(caller_role(nullptr, Principal()), Role::kNoRole);
  users->add_user("api-user", "pw-named-1", Role::READER);
  users->add_user("ed", "pw-editor-1", Role::EDITOR);
  const struct {
    Principal caller;
    std::optional<std::uint8_t> role;
  } cases[] = {
      {api_key_holder(), Role(Role::ADMIN).byte()},
      {by_key("ed"), Role(Role::ADMIN).byte()},
      {by_key(std::nullopt), Role(Role::ADMIN).byte()},
      {Principal("api-user"), Role(Role::READER).byte()},  // the catalogue's namesake
      {Principal("ed"), Role(Role::EDITOR).byte()},
      {Principal("gone"), std::nullopt},
      {Principal(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caller_role(users.get(), c.caller), c.role)
        << c.caller.user.value_or("(none)") << (c.caller.by_api_key ? " by the key" : "");
  }
  EXPECT_EQ(api_key_holder().user, std::optional<std::string>("api-user"));
}

}  // namespace
}  // namespace lumivale::server::auth
