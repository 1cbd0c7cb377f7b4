// The JDBC-style URLs apoc.load.jdbc accepts. Every text that echoes one masks its password
// through cypher::mask_url_passwords.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivale::apoc::jdbc {

enum class JdbcBackend { Sqlite, Postgres };

struct JdbcSource {
  JdbcBackend backend;
  // SQLite: the file name as written (may be empty). PostgreSQL: the connection URI
  // "postgresql://" + the rest of the URL.
  std::string target;
};

// The source a URL names: "jdbc:sqlite:", "sqlite:" and "jdbc:postgresql://", tried in that order,
// byte for byte and case-sensitive; none for any other URL.
std::optional<JdbcSource> classify_jdbc_url(std::string_view url);

// The Semantic error for a URL no backend serves; the URL is echoed with its password masked.
[[noreturn]] void throw_unsupported_url(std::string_view url);

}  // namespace lumivale::apoc::jdbc
