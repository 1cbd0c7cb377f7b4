// The SQL loader behind apoc.load.jdbc: the URL picks SQLite or PostgreSQL, the SQL text runs
// once, and every result row comes back as a Map. Nothing outlives the call.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherValue;

// Every result row as a Map, in the order the database gives them, all read before the call
// returns. An unsupported URL fails with the Semantic error before any file or network access;
// other failures are Runtime errors "apoc.load.jdbc: ..." whose texts never hold the URL's
// password. Throws a CypherError; no row survives a failure.
std::vector<CypherValue> load_jdbc_rows(std::string_view url, std::string_view sql);

}  // namespace lumivale::apoc::jdbc
