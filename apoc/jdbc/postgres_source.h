// Rows of one SQL statement from a PostgreSQL server through libpq: one connection for the call,
// closed before it returns.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherValue;

// One Map per result row of `sql` run once through the extended exchange without parameters, in
// order; cells converted by column type (postgres_cell), a type without a conversion as its text.
// `uri` is a "postgresql://" connection URI naming TCP hosts only. Every wait is bounded by the
// statement's deadline, at which the server's query is cancelled. Error texts carry no password of
// the URI. Throws a CypherError.
std::vector<CypherValue> load_postgres_rows(std::string_view uri, std::string_view sql);

}  // namespace lumivale::apoc::jdbc
