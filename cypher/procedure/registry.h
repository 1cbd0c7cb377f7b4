// The procedure registry: the last place a CALL, the checks and the column computation look a
// procedure name up, after the built-in dispatchers and the built-in output table. The product
// registers nothing; tests and the TCK runner register procedures on their own thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::procedure {

// The declared type of a procedure parameter or output column.
enum class ProcedureType : std::uint8_t {
  String = 0,
  Integer = 1,
  Float = 2,
  Number = 3,
  Boolean = 4,
  Any = 5,
};

// "STRING", "INTEGER", "FLOAT", "NUMBER", "BOOLEAN" or "ANY".
std::string_view procedure_type_name(ProcedureType type);
// The type named by a declaration text such as "INTEGER?" (the trailing "?" and letter case
// ignored); nothing for a name outside the list above.
std::optional<ProcedureType> parse_procedure_type(std::string_view text);

struct ProcedureEntry {
  // The declaration as written, "test.my.proc(in :: INTEGER?) :: (out :: STRING?)".
  std::string text;
  std::vector<std::pair<std::string, ProcedureType>> parameters;
  std::vector<std::pair<std::string, ProcedureType>> outputs;
  // What the procedure answers: each record maps a parameter or output column name to its value.
  std::vector<CypherValue::Map> rows;
};

// A copy of the entry registered under exactly `name` on the calling thread, or nothing.
std::optional<ProcedureEntry> lookup_procedure(std::string_view name);

// Registers (or replaces) a procedure on the calling thread only. Tests and the TCK runner.
void register_procedure(std::string name, ProcedureEntry entry);

// Forgets every procedure of the calling thread. Tests and the TCK runner, between scenarios.
void clear_procedures();

}  // namespace lumivale::cypher::procedure
