// How the server's own commands read their text: the password as sent, the argument after a
// keyword, the command text under full case mapping.
#include <gtest/gtest.h>

#include "cypher/lexer/secret_mask.h"
#include "server/admin_statements/command_text.h"

namespace lumivale::server::admin {
namespace {

TEST(AdminText, PasswordIsTheQuotedTextAfterTheFirstSetPassword) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"CREATE USER a SET PASSWORD 'MiXed Case'", "MiXed Case"},
      {"create user a set password   'pw' SET ROLE ADMIN", "pw"},
      {"ALTER USER a SET PASSWORD ''", ""},
      {"ALTER USER a SET PASSWORD 'it''s'", "it"},  // no escape: the next quote closes
      {"ALTER USER a SET PASSWORD 'open", std::nullopt},
      {"ALTER USER a SET PASSWORD pw", std::nullopt},
      {"ALTER USER a SET PASSWORD", std::nullopt},
      {"ALTER USER a SET ROLE EDITOR", std::nullopt},
      {"CREATE USER a SET PASSWORD 'one' SET PASSWORD 'two'", "one"},
  };
  for (const auto& [statement, password] : cases) {
    EXPECT_EQ(extract_password(statement), password) << statement;
    // Whatever the command reads as the password, the logged form does not show.
    if (password && !password->empty()) {
      EXPECT_EQ(cypher::mask_secrets(statement).find(*password), std::string::npos) << statement;
    }
  }
}

TEST(AdminText, CommandTextAndArguments) {
  EXPECT_EQ(command_text("  show users;\n"), "SHOW USERS;");
  EXPECT_EQ(command_text("create uſer x"), "CREATE USER X");  // long s upper-cases to S
  EXPECT_EQ(command_text("drop user straße"), "DROP USER STRASSE");
  EXPECT_EQ(command_argument("DROP USER  bob ;; ", 9), "bob");
  EXPECT_EQ(command_argument("DROP USERS", 9), "S");
  EXPECT_EQ(command_argument("DROP USER", 9), "");
  const auto words = split_first_word("BOB SET ROLE READER");
  ASSERT_TRUE(words);
  EXPECT_EQ(words->first, "BOB");
  EXPECT_EQ(words->second, "SET ROLE READER");
  EXPECT_FALSE(split_first_word("BOB"));
}

}  // namespace
}  // namespace lumivale::server::admin
