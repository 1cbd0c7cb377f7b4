// What a built-in procedure does beyond reading, decided by its name alone. The plan's rights come
// from this table, never from the query text: a CALL of a writing procedure makes its plan a
// writing plan, and a schema procedure makes the statement a schema statement.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivale::cypher::procedure {

enum class ProcedureEffect : std::uint8_t {
  Read,     // reads the graph (or nothing) and changes nothing
  Catalog,  // changes only the in-memory graph catalog, never the stored graph
  Write,    // changes nodes, relationships or their properties
  Schema,   // creates or drops an index or a constraint
  Admin,    // changes what runs on the server's behalf (triggers): writes, and only for ADMINs
};

// The effect of a procedure name, exact and case-sensitive; read for every name the table does
// not mark. Allocates nothing.
ProcedureEffect procedure_effect(std::string_view name);

// "read", "catalog", "write", "schema" or "admin".
std::string_view procedure_effect_name(ProcedureEffect effect);

}  // namespace lumivale::cypher::procedure
