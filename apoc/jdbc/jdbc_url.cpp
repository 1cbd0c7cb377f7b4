#include "apoc/jdbc/jdbc_url.h"

#include "cypher/cypher_error.h"
#include "cypher/url_secrets.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherError;
using cypher::mask_url_passwords;

std::optional<JdbcSource> classify_jdbc_url(std::string_view url) {
  constexpr std::string_view kJdbcSqlite = "jdbc:sqlite:";
  constexpr std::string_view kSqlite = "sqlite:";
  constexpr std::string_view kJdbcPostgres = "jdbc:postgresql://";
  if (url.starts_with(kJdbcSqlite)) {
    return JdbcSource{JdbcBackend::Sqlite, std::string(url.substr(kJdbcSqlite.size()))};
  }
  if (url.starts_with(kSqlite)) {
    return JdbcSource{JdbcBackend::Sqlite, std::string(url.substr(kSqlite.size()))};
  }
  if (url.starts_with(kJdbcPostgres)) {
    return JdbcSource{JdbcBackend::Postgres,
                      "postgresql://" + std::string(url.substr(kJdbcPostgres.size()))};
  }
  return std::nullopt;
}

void throw_unsupported_url(std::string_view url) {
  throw CypherError::semantic(
      "apoc.load.jdbc: unsupported JDBC url `" + mask_url_passwords(url) +
      "` \u2014 supported dialects: jdbc:sqlite:<path>, jdbc:postgresql://<host>/<db>");
}

}  // namespace lumivale::apoc::jdbc
