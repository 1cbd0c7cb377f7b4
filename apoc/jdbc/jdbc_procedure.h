// apoc.load.jdbc: per input row, the rows of one SQL statement (or of a whole table) from a SQLite
// file or a PostgreSQL server, each bound to `row` as a Map.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::apoc {

// The SQL text for the second argument: the argument unchanged when, after leading Unicode white
// space, it begins with "select" in any ASCII case, else "SELECT * FROM " + the argument as given.
std::string jdbc_sql_text(std::string_view table_or_sql);

// Installs the handler of the sql_load family.
void install_jdbc_procedure();

}  // namespace lumivale::apoc
