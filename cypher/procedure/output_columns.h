// The YIELD columns of the built-in db.*, dbms.* and apoc.* procedures: the one table that says
// which columns a CALL of them yields and which names the procedures put in their rows. The data
// lives in output_columns.tsv; the build turns it into constant arrays.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace lumivale::cypher::procedure {

// The procedure's columns in order (empty for a known procedure that yields nothing), none for a
// name the table does not hold. Exact, case-sensitive match of the whole name; allocates nothing.
std::optional<std::span<const std::string_view>> procedure_output_columns(std::string_view name);

// Every name of the table (the lower-case apoc. forms included), grouped by length; for listings
// and tests.
std::span<const std::string_view> known_procedure_names();

}  // namespace lumivale::cypher::procedure
