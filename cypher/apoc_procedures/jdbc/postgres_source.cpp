#include "cypher/apoc_procedures/jdbc/postgres_source.h"

#include "cypher/cypher_error.h"

namespace lumivale::cypher::apoc_procedures::jdbc {

std::vector<CypherValue> load_postgres_rows(std::string_view, std::string_view) {
  throw CypherError::runtime("apoc.load.jdbc: PostgreSQL sources are not available yet");
}

}  // namespace lumivale::cypher::apoc_procedures::jdbc
