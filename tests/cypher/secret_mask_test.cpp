// The masking of passwords in statement texts for logs: every way of writing a password is
// caught through the tokens, and what is not a password stays as written.
#include "cypher/lexer/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivale::cypher {
namespace {

TEST(SecretMask, EveryPasswordFormIsMasked) {
  const char* const statements[] = {
      "ALTER USER u SET PASSWORD 'Sekrit-1'",
      "ALTER USER u SET PASSWORD \"Sekrit-1\"",
      "ALTER USER u SET  PASSWORD 'Sekrit-1'",
      "ALTER USER u SET\nPASSWORD\n'Sekrit-1'",
      "ALTER USER u SET /* why */ PASSWORD // note\n 'Sekrit-1'",
      "alter user u set plaintext password 'Sekrit-1' change not required",
      "CREATE USER u SET ENCRYPTED PASSWORD 'Sekrit-1'",
      "ALTER CURRENT USER SET PASSWORD FROM 'Sekrit-1' TO 'Sekrit-1'",
      "CREATE USER u SET PASSWORD 'Sekrit-1' SET PASSWORD 'Sekrit-1'",
      "CALL dbms.security.createUser(\"u\", \"Sekrit-1\", false)",
      "CALL DBMS.SECURITY.CHANGEPASSWORD('Sekrit-1')",
      "call dbms.security.changeUserPassword('u', 'Sekrit-1', true)",
      "CALL apoc.load.jdbc('jdbc:postgresql://u:Sekrit-1@h/db', 'person')",
      "CALL APOC.LOAD.JDBC(\"jdbc:postgresql://h/db?password=\" + 'Sekrit-1', 't') YIELD row",
      "MATCH (n) CALL { CALL apoc.load.jdbc('sqlite:' + 'Sekrit-1', 'x') YIELD row RETURN row } "
      "RETURN 1",
      "ALTER USER u SET PASSWORD 'it''s Sekrit-1'",
      "LOAD CSV FROM 'https://u:Sekrit-1@h/x.csv' AS r RETURN r",
      "CALL apoc.load.jsonParams(\"http://u:Sekrit-1@h/x\", {}, null) YIELD value",
      "CALL apoc.load.json('x.json?password=Sekrit-1')",
      "RETURN 'http://u:it\\'s-Sekrit-1@h/x'",              // escapes: the whole literal goes
      "ALTER USER u SET PASSWORD 'Sekrit-1",                // does not lex: cut before the secret
      "ALTER USER u SET PASSWORD \"a\\u00\" + 'Sekrit-1'",  // neither
  };
  for (const char* statement : statements) {
    const std::string shown = mask_secrets(statement);
    EXPECT_EQ(shown.find("Sekrit"), std::string::npos) << statement << " -> " << shown;
    EXPECT_NE(shown.find("******"), std::string::npos) << statement << " -> " << shown;
  }
}

TEST(SecretMask, EverythingElseStaysAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"ALTER USER u SET PASSWORD 'pw' CHANGE REQUIRED",
       "ALTER USER u SET PASSWORD '******' CHANGE REQUIRED"},
      {"ALTER CURRENT USER SET PASSWORD FROM 'a' TO 'b'",
       "ALTER CURRENT USER SET PASSWORD FROM '******' TO '******'"},
      {"CALL dbms.security.createUser('ann', 'pw', false)",
       "CALL dbms.security.createUser('ann', '******', false)"},
      {"CALL apoc.load.jdbc('jdbc:sqlite:a.db', 'SELECT \\'kept\\' AS x') YIELD row",
       "CALL apoc.load.jdbc('******', 'SELECT \\'kept\\' AS x') YIELD row"},
      {"CALL apoc.load.json('file:///x.json')", "CALL apoc.load.json('file:///x.json')"},
      {"LOAD CSV FROM 'https://u:p@h/p.csv' AS p RETURN 'p', \"http://q@h\"",
       "LOAD CSV FROM 'https://u:******@h/p.csv' AS p RETURN 'p', \"http://******@h\""},
      // Credential headers of the loading procedures, and the secrets of a request body.
      {"CALL apoc.load.jsonParams('https://h/x?key=k', {Authorization: 'Bearer t', Accept: 'a', "
       "`X-Auth-Token`: 'x', cookie: \"c\"}, '{\"token\":\"b\",\"q\":1}')",
       "CALL apoc.load.jsonParams('https://h/x?key=******', {Authorization: '******', Accept: 'a', "
       "`X-Auth-Token`: '******', cookie: '******'}, '******')"},
      {"ALTER USER u SET PASSWORD $pw", "ALTER USER u SET PASSWORD $pw"},
      {"RETURN 'password' AS p, \"PASSWORD\" AS q", "RETURN 'password' AS p, \"PASSWORD\" AS q"},
      {"MATCH (n {password: 'kept'}) RETURN n.password",
       "MATCH (n {password: 'kept'}) RETURN n.password"},
      {"CALL db.labels() YIELD label RETURN 'x'", "CALL db.labels() YIELD label RETURN 'x'"},
      {"RETURN 1 // ünïcode\n", "RETURN 1 // ünïcode\n"},
      {"", ""},
  };
  for (const auto& [statement, shown] : cases) {
    EXPECT_EQ(mask_secrets(statement), shown) << statement;
  }
}

}  // namespace
}  // namespace lumivale::cypher
