// Rows of one SQL statement from a SQLite database file, opened read-only for the call and closed
// before it returns.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherValue;

// One Map per result row of the first statement of `sql`, in order; cells by storage class
// (INTEGER, REAL, TEXT with ill-formed UTF-8 as U+FFFD, BLOB, NULL), a later column of the same
// name replacing an earlier one. The file name goes to SQLite as written (URI names included,
// never more than read-only); under an import directory it must lie inside it. The statement's
// deadline interrupts the database work. Throws a CypherError.
std::vector<CypherValue> load_sqlite_rows(std::string_view file, std::string_view sql);

}  // namespace lumivale::apoc::jdbc
