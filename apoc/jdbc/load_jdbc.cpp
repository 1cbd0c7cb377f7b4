#include "apoc/jdbc/load_jdbc.h"

#include <optional>

#include "apoc/jdbc/jdbc_url.h"
#include "apoc/jdbc/postgres_source.h"
#include "apoc/jdbc/sqlite_source.h"
#include "cypher/cypher_error.h"
#include "cypher/url_secrets.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::mask_url_passwords;

std::vector<CypherValue> load_jdbc_rows(std::string_view url, std::string_view sql) {
  const std::optional<JdbcSource> source = classify_jdbc_url(url);
  if (!source) throw_unsupported_url(url);
  if (source->backend == JdbcBackend::Sqlite) return load_sqlite_rows(source->target, sql);
  try {
    return load_postgres_rows(source->target, sql);
  } catch (const CypherError& error) {
    // The backend's texts may quote the connection string; its password is masked where it
    // stands, and nothing else of the text changes.
    std::string message = mask_url_passwords(error.message());
    if (message == error.message()) throw;
    if (error.kind() == CypherError::Kind::Semantic) throw CypherError::semantic(std::move(message));
    throw CypherError::runtime(std::move(message));
  }
}

}  // namespace lumivale::apoc::jdbc
