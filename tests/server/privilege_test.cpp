// The rule every surface with users applies to a statement, over every role and every kind of
// statement: administration for an ADMIN only, writing for all but a READER, everything for a
// caller without a role.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "server/auth/privilege.h"
#include "server/auth/role.h"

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

}  // namespace
}  // namespace lumivale::server::auth
