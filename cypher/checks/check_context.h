// What the checks read from outside the query text: the procedures they may call (through the
// registry's and the built-in output table's interfaces) and the names of the query parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::cypher::checks {

enum class ProcedureParameterType : std::uint8_t { String, Integer, Float, Number, Boolean, Any };

// "STRING", "INTEGER", "FLOAT", "NUMBER", "BOOLEAN" or "ANY".
std::string_view procedure_parameter_type_name(ProcedureParameterType type);

struct ProcedureParameter {
  std::string name;
  ProcedureParameterType type = ProcedureParameterType::String;
};

struct ProcedureOutput {
  std::string name;
  std::string type;
};

// A registered procedure's declared signature.
struct ProcedureDefinition {
  std::vector<ProcedureParameter> parameters;
  std::vector<ProcedureOutput> outputs;
};

// The procedures a statement may call. Implemented by the procedure registry.
class ProcedureCatalog {
 public:
  virtual ~ProcedureCatalog() = default;
  // A copy of the registered procedure's definition, or nothing when it is not registered.
  virtual std::optional<ProcedureDefinition> lookup_procedure(std::string_view name) const = 0;
  // The YIELD columns of a built-in procedure, or nothing for a name the table does not know.
  virtual std::optional<std::vector<std::string>> procedure_output_columns(
      std::string_view name) const = 0;
};

struct CheckContext {
  // Absent: no procedure is registered and no built-in output table is known.
  const ProcedureCatalog* procedures = nullptr;
  // The names of the statement's query parameters.
  std::vector<std::string> parameter_names;
};

}  // namespace lumivale::cypher::checks
