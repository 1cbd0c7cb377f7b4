#include "cypher/checks/call_checks.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "cypher/checks/aggregation.h"
#include "cypher/checks/validate_expr.h"

namespace lumivale::cypher::checks {

std::string_view procedure_parameter_type_name(ProcedureParameterType type) {
  switch (type) {
    case ProcedureParameterType::String:
      return "STRING";
    case ProcedureParameterType::Integer:
      return "INTEGER";
    case ProcedureParameterType::Float:
      return "FLOAT";
    case ProcedureParameterType::Number:
      return "NUMBER";
    case ProcedureParameterType::Boolean:
      return "BOOLEAN";
    case ProcedureParameterType::Any:
      return "ANY";
  }
  return "STRING";
}

namespace {

constexpr std::string_view kBuiltInPrefixes[] = {"lumivale.", "gds.", "db.index.vector.",
                                                 "db.index.fulltext."};

bool is_built_in(std::string_view name, const CheckContext& context) {
  for (std::string_view prefix : kBuiltInPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return context.procedures != nullptr &&
         context.procedures->procedure_output_columns(name).has_value();
}

void check_no_aggregate(const ast::Expr& arg) {
  if (expr_contains_aggregate(arg)) {
    throw check_failure("InvalidAggregation: aggregation functions not allowed in CALL arguments");
  }
}

bool literal_suits(const ast::Literal& literal, ProcedureParameterType type) {
  using K = ast::Literal::Kind;
  using T = ProcedureParameterType;
  switch (literal.kind()) {
    case K::Null:
      return true;
    case K::Bool:
      return type == T::Boolean || type == T::Any;
    case K::Integer:
      return type == T::Integer || type == T::Float || type == T::Number || type == T::Any;
    case K::Float:
      return type == T::Float || type == T::Number || type == T::Any;
    case K::String:
      return type == T::String || type == T::Any;
  }
  return false;
}

[[noreturn]] void fail_already_bound(const std::string& name) {
  throw check_failure("VariableAlreadyBound: `" + name + "`");
}

// A yielded column may neither shadow a variable already in scope nor be
// yielded twice: either would silently replace a value the query relies on.
void bind_yielded_items(const ast::CallClause& call, VariableScope& scope) {
  std::unordered_set<std::string> yielded;
  for (const auto& item : call.yield_items->items) {
    const std::string& variable = item.alias ? *item.alias : item.name;
    if (!yielded.insert(variable).second || string_key_map_contains(scope, variable)) {
      fail_already_bound(variable);
    }
    scope.bind(variable, BindingKind::Scalar);
  }
}

// A YIELD of a column the procedure does not have would bind null for ever: refused, naming the
// columns there are.
void check_yielded_columns(const ast::CallClause& call, const std::vector<std::string>& columns) {
  if (!call.yield_items || call.yield_items->all) return;
  for (const auto& item : call.yield_items->items) {
    if (std::find(columns.begin(), columns.end(), item.name) != columns.end()) continue;
    std::string listed;
    for (const std::string& column : columns) {
      if (!listed.empty()) listed += ", ";
      listed += column;
    }
    throw check_failure("UnknownProcedureOutput: `" + item.name + "` is not an output of " +
                        call.procedure_name +
                        " (its outputs: " + (listed.empty() ? std::string("none") : listed) + ")");
  }
}

}  // namespace

void check_call_clause(const ast::CallClause& call, VariableScope& scope, bool standalone,
                       const CheckContext& context) {
  const std::string& name = call.procedure_name;
  if (is_built_in(name, context)) {
    if (call.args) {
      for (const auto& arg : *call.args) {
        check_no_aggregate(arg);
        validate_expr(arg, scope);
      }
    }
    if (call.yield_items && !call.yield_items->all) {
      if (context.procedures != nullptr) {
        // An empty list is a mode whose columns the table leaves to the algorithm: not checked.
        auto columns = context.procedures->procedure_output_columns(name);
        if (columns && !columns->empty()) check_yielded_columns(call, *columns);
      }
      bind_yielded_items(call, scope);
    }
    return;
  }

  std::optional<ProcedureDefinition> found;
  if (context.procedures != nullptr) found = context.procedures->lookup_procedure(name);
  if (!found) throw check_failure("ProcedureNotFound: " + name);
  const ProcedureDefinition& procedure = *found;

  if (!standalone) {
    if (!call.args && !procedure.parameters.empty()) {
      throw check_failure(
          "InvalidArgumentPassingMode: implicit argument passing not allowed in in-query CALL");
    }
    if (call.yield_items && call.yield_items->all) {
      throw check_failure("YIELD * is not allowed in in-query CALL");
    }
  }

  if (!call.args) {
    for (const auto& parameter : procedure.parameters) {
      const auto& names = context.parameter_names;
      if (std::find(names.begin(), names.end(), parameter.name) == names.end()) {
        throw check_failure("MissingParameter: missing query parameter `" + parameter.name + "`");
      }
    }
  } else {
    const auto& args = *call.args;
    if (args.size() != procedure.parameters.size()) {
      throw check_failure("InvalidNumberOfArguments: expected " +
                          std::to_string(procedure.parameters.size()) + ", got " +
                          std::to_string(args.size()));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      check_no_aggregate(args[i]);
      const auto& parameter = procedure.parameters[i];
      if (const auto* literal = args[i].as<ast::Literal>()) {
        if (!literal_suits(*literal, parameter.type)) {
          throw check_failure("InvalidArgumentType: expected " +
                              std::string(procedure_parameter_type_name(parameter.type)) +
                              " for parameter `" + parameter.name + "`");
        }
      } else {
        validate_expr(args[i], scope);
      }
    }
  }

  if (!call.yield_items) {
    if (standalone) {
      for (const auto& output : procedure.outputs) scope.bind(output.name, BindingKind::Scalar);
    }
  } else if (call.yield_items->all) {
    for (const auto& output : procedure.outputs) {
      if (string_key_map_contains(scope, output.name)) fail_already_bound(output.name);
      scope.bind(output.name, BindingKind::Scalar);
    }
  } else {
    std::vector<std::string> columns;
    for (const auto& output : procedure.outputs) columns.push_back(output.name);
    check_yielded_columns(call, columns);
    bind_yielded_items(call, scope);
  }
}

}  // namespace lumivale::cypher::checks
