// One table of administration statements and what they give, read by the Bolt and the gRPC
// tests alike: both front ends parse with the same forms, only their codes differ. The cases run
// in order on one fixture (see AdminFormsFixture), so later cases see earlier changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/database.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_value.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/bcrypt.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/registry/database_registry.h"
#include "tests/server/registry_test_util.h"

namespace lumivale::server::admin::testing {

enum class Expect { NotHandled, Result, Refused };

struct AdminFormCase {
  const char* statement;
  std::uint8_t role;  // the caller's: 0 READER, 1 EDITOR, 2 ADMIN (see user_of)
  Expect expect;
  // Result: the columns joined by ",", then "=" and the rows (see render_rows); Refused: the
  // message.
  const char* answer;
  // Refused: Bolt's code after "Neo.ClientError." / "Neo.TransientError.", gRPC's code.
  const char* bolt_code = "";
  int grpc_code = 0;
};

constexpr std::uint8_t R = 0, E = 1, A = 2;

inline const std::vector<AdminFormCase>& admin_form_cases() {
  static const std::vector<AdminFormCase> cases = {
      // SHOW forms match exactly, with one ";" at most.
      {"SHOW USERS", A, Expect::Result, "user,role=admin|ADMIN;bob|EDITOR;s bob|READER"},
      {"show users;", A, Expect::Result, "user,role=admin|ADMIN;bob|EDITOR;s bob|READER"},
      {"SHOW USERS ;", A, Expect::NotHandled, ""},
      {"SHOW USERS x", A, Expect::NotHandled, ""},
      // Prefixes need no word boundary: this drops the user "s bob".
      {"DROP USERS bob", A, Expect::Result, "="},
      {"SHOW USERS", A, Expect::Result, "user,role=admin|ADMIN;bob|EDITOR"},
      {"DROP USERS bob", A, Expect::Refused, "user 's bob' does not exist", "Security.UserNotFound",
       5},
      // The gate reads the text under full case mapping: "ſ" upper-cases to "S".
      {"CREATE Uſer eve SET PASSWORD 'x' SET ROLE ADMIN", E, Expect::Refused,
       "admin privilege required", "Security.Forbidden", 7},
      {"CREATE DATABASE x", R, Expect::Refused, "admin privilege required", "Security.Forbidden",
       7},
      {"SHOW ALIASES", E, Expect::Refused, "admin privilege required", "Security.Forbidden", 7},
      {"SHOW DATABASES", R, Expect::Result,
       "name,currentStatus,default,current,readOnly,aliases=lumivale|online|true|true|false|[]"},
      {"CREATE (n)", R, Expect::NotHandled, ""},  // whether it writes, the plan decides later
      // SET ROLE runs to the end in CREATE USER, so it has to come last.
      {"CREATE USER carol SET ROLE EDITOR SET PASSWORD 'pw'", A, Expect::Refused,
       "invalid role 'EDITOR SET PASSWORD 'PW'': must be ADMIN, EDITOR, or READER",
       "Statement.SyntaxError", 3},
      // A trailing ";" goes before the role is read; the name is folded, the password kept.
      {"CREATE USER Carol SET PASSWORD 'Pw-1' SET ROLE editor;", A, Expect::Result, "="},
      {"SHOW USERS", A, Expect::Result, "user,role=admin|ADMIN;bob|EDITOR;carol|EDITOR"},
      {"CREATE USER carol", A, Expect::Refused,
       "CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]",
       "Statement.SyntaxError", 3},
      {"CREATE USER dan SET PASSWORD \"pw\"", A, Expect::Refused,
       "CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]",
       "Statement.SyntaxError", 3},
      {"CREATE USER BOB SET PASSWORD 'x'", A, Expect::Refused, "user 'bob' already exists",
       "Security.UserAlreadyExists", 6},
      {"CREATE USER dan SET PASSWORD ''", A, Expect::Refused, "password must not be empty",
       "Statement.ArgumentError", 3},
      // IF NOT EXISTS: a user already there is a success that changes nothing (bob keeps his
      // role); a new one is created.
      {"CREATE USER bob IF NOT EXISTS SET PASSWORD 'x' SET ROLE ADMIN", A, Expect::Result, "="},
      {"create user zz if  not exists set password 'Zz-1';", A, Expect::Result, "="},
      {"CREATE USER zz IF NOT EXISTS SET PASSWORD 'Zz-2'", A, Expect::Result, "="},
      {"SHOW USERS", A, Expect::Result, "user,role=admin|ADMIN;bob|EDITOR;carol|EDITOR;zz|READER"},
      {"CREATE USER zz IF EXISTS SET PASSWORD 'Zz-3'", A, Expect::Refused,
       "user 'zz' already exists", "Security.UserAlreadyExists", 6},
      {"DROP USER zz", A, Expect::Result, "="},
      // ALTER USER takes the first word after SET ROLE, in either clause order.
      {"ALTER USER carol SET ROLE reader SET PASSWORD 'unclosed", A, Expect::Result, "="},
      {"SHOW USERS", A, Expect::Result, "user,role=admin|ADMIN;bob|EDITOR;carol|READER"},
      {"ALTER USER bob", A, Expect::Refused,
       "ALTER USER <name> SET PASSWORD '<pass>' | SET ROLE ADMIN|EDITOR|READER",
       "Statement.SyntaxError", 3},
      {"ALTER USER bob x", A, Expect::Refused, "ALTER USER requires SET PASSWORD and/or SET ROLE",
       "Statement.SyntaxError", 3},
      {"ALTER USER bob SET ROLE KING", A, Expect::Refused,
       "invalid role 'KING': must be ADMIN, EDITOR, or READER", "Statement.SyntaxError", 3},
      {"ALTER USER nobody SET ROLE ADMIN", A, Expect::Refused, "user 'nobody' does not exist",
       "Security.UserNotFound", 5},
      {"ALTER USER admin SET ROLE READER", A, Expect::Refused,
       "cannot remove the last admin user 'admin'", "Security.Forbidden", 9},
      {"DROP USER admin", A, Expect::Refused, "cannot drop the currently logged-in user",
       "Security.Forbidden", 7},
      {"DROP USER ;", A, Expect::Refused, "DROP USER requires a username", "Statement.SyntaxError",
       3},
      // A name in backticks is the name without them (a doubled backtick stands for one).
      {"CREATE USER `Dee Dee` SET PASSWORD 'Pw-2'", A, Expect::Result, "="},
      {"CREATE USER `e``d` SET PASSWORD 'Pw-3' SET ROLE EDITOR", A, Expect::Result, "="},
      {"SHOW USERS", A, Expect::Result,
       "user,role=admin|ADMIN;bob|EDITOR;carol|READER;dee dee|READER;e`d|EDITOR"},
      {"CREATE USER dee SET PASSWORD 'Pw-4'", A, Expect::Result, "="},
      {"ALTER USER `dee dee` SET ROLE EDITOR", A, Expect::Result, "="},
      {"SHOW USERS", A, Expect::Result,
       "user,role=admin|ADMIN;bob|EDITOR;carol|READER;dee|READER;dee dee|EDITOR;e`d|EDITOR"},
      {"DROP USER `e``d`", A, Expect::Result, "="},
      {"DROP USER `DEE DEE`;", A, Expect::Result, "="},
      {"DROP USER dee", A, Expect::Result, "="},
      {"SHOW USERS", A, Expect::Result, "user,role=admin|ADMIN;bob|EDITOR;carol|READER"},
      {"CREATE USER `open SET PASSWORD 'x'", A, Expect::Refused,
       "CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]",
       "Statement.SyntaxError", 3},
      {"DROP USER `bob` carol", A, Expect::Refused, "DROP USER requires a username",
       "Statement.SyntaxError", 3},
      // Databases and aliases.
      {"CREATE DATABASE My_DB", A, Expect::Result, "="},
      {"create database MY_DB", A, Expect::Refused, "database 'my_db' already exists",
       "Database.DatabaseAlreadyExists", 6},
      {"CREATE DATABASE my-db", A, Expect::Refused,
       "invalid database name 'my-db': must contain only alphanumeric characters and underscores",
       "Statement.SyntaxError", 3},
      {"CREATE DATABASE ;", A, Expect::Refused, "CREATE DATABASE requires a database name",
       "Statement.SyntaxError", 3},
      {"CREATE ALIAS A FOR DATABASE my_db;", A, Expect::Result, "="},
      {"CREATE ALIAS a FOR DATABASE my_db", A, Expect::Refused, "alias 'a' already exists",
       "Database.DatabaseAlreadyExists", 6},
      {"CREATE ALIAS b FOR DATABASE missing", A, Expect::Refused,
       "target database 'missing' does not exist", "Database.DatabaseNotFound", 5},
      {"CREATE ALIAS a-b FOR DATABASE my_db", A, Expect::Refused,
       "invalid alias name 'a-b': must contain only alphanumeric characters and underscores",
       "Statement.SyntaxError", 3},
      {"CREATE ALIAS b my_db", A, Expect::Refused,
       "CREATE ALIAS requires: CREATE ALIAS <name> FOR DATABASE <target>", "Statement.SyntaxError",
       3},
      {"SHOW DATABASES;", A, Expect::Result,
       "name,currentStatus,default,current,readOnly,aliases=lumivale|online|true|true|false|[];"
       "my_db|online|false|false|false|[a]"},
      {"SHOW ALIASES", A, Expect::Result, "alias,database=a|my_db"},
      {"ALTER ALIAS a my_db", A, Expect::Refused,
       "ALTER ALIAS requires: ALTER ALIAS <name> SET DATABASE <target>", "Statement.SyntaxError",
       3},
      {"ALTER ALIAS zz SET DATABASE my_db", A, Expect::Refused, "alias 'zz' does not exist",
       "Database.DatabaseNotFound", 5},
      {"DROP ALIAS", A, Expect::Refused, "DROP ALIAS requires a name", "Statement.SyntaxError", 3},
      {"DROP DATABASE my_db", A, Expect::Refused,
       "DROP DATABASE is disabled. Start server with LUMIVALE_ALLOW_DROP_DATABASE=true to enable.",
       "Security.Forbidden", 9},
      {"DROP ALIAS a", A, Expect::Result, "="},
      {"SHOW ALIASES", A, Expect::Result, "alias,database="},
      // Names in backticks are the names without them.
      {"CREATE DATABASE `Second_DB`", A, Expect::Result, "="},
      {"CREATE ALIAS `B` FOR DATABASE `second_db`", A, Expect::Result, "="},
      {"ALTER ALIAS `b` SET DATABASE `my_db`", A, Expect::Result, "="},
      {"SHOW ALIASES", A, Expect::Result, "alias,database=b|my_db"},
      {"DROP ALIAS `b`", A, Expect::Result, "="},
      {"CREATE DATABASE `a b`", A, Expect::Refused,
       "invalid database name 'a b': must contain only alphanumeric characters and underscores",
       "Statement.SyntaxError", 3},
      {"CREATE DATABASE `open", A, Expect::Refused,
       "invalid database name '`open': must contain only alphanumeric characters and underscores",
       "Statement.SyntaxError", 3},
      // LOAD splits at the first FROM, here the one inside the name.
      {"LOAD DATABASE fromage FROM 'f.lmvb'", A, Expect::Refused,
       "LOAD DATABASE requires a database name and file path", "Statement.SyntaxError", 3},
      {"LOAD DATABASE x", A, Expect::Refused,
       "LOAD DATABASE requires: LOAD DATABASE <name> FROM '<file>'", "Statement.SyntaxError", 3},
      {"LOAD DATABASE x FROM '../x.lmvb'", A, Expect::Refused,
       "path traversal ('..') is not allowed", "Statement.SyntaxError", 3},
      {"LOAD DATABASE x FROM 'absent.lmvb';", A, Expect::Refused,
       "cannot resolve file 'absent.lmvb': No such file or directory", "Statement.SyntaxError", 3},
      // The procedure shortcuts, open to every role; anything but the short form is the engine's.
      {"CALL db.ping()", R, Expect::Result, "="},
      {"call DB.LABELS", R, Expect::Result, "label=L"},
      {"CALL db.labels(", R, Expect::Result, "label=L"},
      {"CALL db.propertyKeys()", R, Expect::Result, "propertyKey=k"},
      {"CALL db.relationshipTypes", R, Expect::Result, "relationshipType="},
      {"CALL db.labels();", R, Expect::NotHandled, ""},
      {"CALL db.labels() YIELD label", R, Expect::NotHandled, ""},
      {"CALL  db.ping()", R, Expect::Result, "="},
      {"CALLdb.ping()", R, Expect::NotHandled, ""},
      {"MATCH (n) RETURN n", A, Expect::NotHandled, ""},
  };
  return cases;
}

// "a|b;c|d": the rows' values joined by "|", the rows by ";" (lists as "[x,y]").
inline std::string render_value(const cypher::CypherValue& v) {
  switch (v.kind()) {
    case cypher::ValueKind::Bool:
      return v.as_bool() ? "true" : "false";
    case cypher::ValueKind::String:
      return v.as_string();
    case cypher::ValueKind::List: {
      std::string out = "[";
      for (const cypher::CypherValue& x : v.as_list()) {
        if (out.size() > 1) out += ",";
        out += render_value(x);
      }
      return out + "]";
    }
    default:
      return "(" + std::string(v.type_name()) + ")";
  }
}

inline std::string render_result(const std::vector<std::string>& columns,
                                 const std::vector<std::vector<cypher::CypherValue>>& rows) {
  std::string out;
  for (const std::string& c : columns) out += (out.empty() ? "" : ",") + c;
  out += "=";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += ";";
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      if (i > 0) out += "|";
      out += render_value(rows[r][i]);
    }
  }
  return out;
}

// Every reader slot of the graph, taken and held until the list is dropped: a statement that
// must read is then refused.
inline std::vector<core::ReadTx> take_every_reader(core::SharedGraph& graph) {
  std::vector<core::ReadTx> readers;
  for (;;) {
    try {
      readers.push_back(graph.begin_read());
    } catch (const core::GraphError&) {
      return readers;
    }
  }
}

// A default database "lumivale" in a file of a scratch data directory, holding one node
// (:L {k: 1}); the users admin (ADMIN), bob (EDITOR) and "s bob" (READER), hashed cheaply.
struct AdminFormsFixture {
  AdminFormsFixture() {
    const std::filesystem::path path = dir.path() / "lumivale.lmvb";
    std::unique_ptr<core::Database> db = core::open_database_file(path, false);
    db->shared().graph().create_node({"L"}, {{"k", core::PropertyValue(1)}});
    db->checkpoint();
    registry = registry::DatabaseRegistry::with_file("lumivale", std::move(db));
    catalogue = auth::SharedAuthCatalog::create();
    catalogue->write([](auth::AuthCatalog& a) {
      a.add_hashed_user("admin", auth::bcrypt_hash_password("a", 4), auth::Role::ADMIN);
      a.add_hashed_user("bob", auth::bcrypt_hash_password("b", 4), auth::Role::EDITOR);
      a.add_hashed_user("s bob", auth::bcrypt_hash_password("s", 4), auth::Role::READER);
    });
  }

  registry::testing::TempDir dir;
  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::shared_ptr<auth::SharedAuthCatalog> catalogue;
};

// The user a case's role stands for.
inline const char* user_of(std::uint8_t role) {
  return role == A ? "admin" : role == E ? "bob" : "rita";
}

}  // namespace lumivale::server::admin::testing
