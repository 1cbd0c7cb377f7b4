#include "tests/tck/detail_codes.h"

#include <regex>
#include <utility>
#include <vector>

namespace lumivale::tck {
namespace {

struct DetailCode {
  const char* code;
  // ECMAScript patterns searched in the message; one match is enough.
  std::vector<const char*> patterns;
};

const std::vector<DetailCode>& detail_table() {
  static const std::vector<DetailCode> table = {
      {"UndefinedVariable", {"Variable `[^`]*` not defined"}},
      {"VariableAlreadyBound",
       {"Variable `[^`]*` already bound", "already declared", "already bound"}},
      {"VariableTypeConflict", {"already declared as \\w+, cannot use as"}},
      {"InvalidArgumentType",
       {"Type mismatch", "IN requires a list", "indexing type error",
        "must be a non-negative integer", "requires a node, relationship, or path expression",
        "expected .* but (was|got)", "\\(\\) requires integer arguments"}},
      {"InvalidArgumentValue",
       {"[Ii]nvalid (input|argument|value)", "cannot be", "out of range",
        "\\(\\) requires a node, got", "cannot convert [A-Z_ ]+ to [A-Z]+"}},
      {"NumberOutOfRange", {"out of range", "overflow", "step cannot be zero"}},
      {"IntegerOverflow", {"integer literal out of range", "long overflow"}},
      {"FloatingPointOverflow", {"floating point number is too large"}},
      {"InvalidNumberLiteral",
       {"expected (hex|octal|decimal) digits", "invalid (number|integer|float) literal"}},
      {"InvalidUnicodeCharacter", {"unexpected character"}},
      {"UnexpectedSyntax",
       {"unexpected token", "expected \\w+, found", "unexpected character",
        "Pattern expressions are not allowed", "YIELD \\* is not allowed"}},
      {"InvalidParameterUse", {"found Parameter\\(", "[Pp]arameters? (are|is) not allowed"}},
      {"NoSingleRelationshipType", {"must have exactly one type"}},
      {"NegativeIntegerArgument", {"must be a non-negative integer"}},
      {"NonConstantExpression", {"non-negative integer constant", "non-constant expression"}},
      {"MergeReadOwnWrites", {"MERGE does not support null property values"}},
      {"InvalidClauseComposition",
       {"Invalid combination of UNION and UNION ALL", "cannot be used after", "not allowed after"}},
      {"DifferentColumnsInUnion", {"must have the same return column names"}},
      {"RelationshipUniquenessViolation", {"Cannot use the same relationship variable"}},
      {"NoVariablesInScope", {"RETURN \\* is not allowed when there are no variables in scope"}},
      {"InvalidPropertyType", {"InvalidPropertyType", "Property values can only be"}},
      {"InvalidDelete", {"Invalid delete"}},
      {"InvalidAggregation", {"Aggregation functions are not allowed", "aggregat"}},
      {"DeleteConnectedNode", {"still has (edges|relationships) attached"}},
      {"CreatingVarLength", {"Variable length relationships cannot be used in (MERGE|CREATE)"}},
      {"ColumnNameConflict", {"Multiple result columns with the same name"}},
      {"NestedAggregation", {"inside of aggregate functions"}},
      {"AmbiguousAggregationExpression", {"Ambiguous aggregation expression"}},
      {"MissingParameter", {"Expected parameter\\(s\\)"}},
      {"ParameterMissing", {"Expected parameter\\(s\\)"}},
      {"ProcedureNotFound", {"[Pp]rocedure not found", "[Uu]nknown procedure"}},
      {"InvalidNumberOfArguments",
       {"expected \\d+ arguments?, got", "[Ww]rong number of arguments"}},
      {"UnknownFunction", {"Unknown function"}},
  };
  return table;
}

}  // namespace

bool detail_code_matches(std::string_view detail_code, std::string_view message) {
  if (detail_code == "*") return true;
  static const auto compiled = [] {
    std::vector<std::pair<std::string, std::vector<std::regex>>> out;
    for (const DetailCode& entry : detail_table()) {
      std::vector<std::regex> patterns;
      for (const char* p : entry.patterns) patterns.emplace_back(p);
      out.emplace_back(entry.code, std::move(patterns));
    }
    return out;
  }();
  const std::string text(message);
  // The semantic checks name their kind before the detail: "…: VariableAlreadyBound: `a`".
  const std::string named = ": " + std::string(detail_code) + ": ";
  if (text.find(named) != std::string::npos) return true;
  for (const auto& [code, patterns] : compiled) {
    if (code != detail_code) continue;
    for (const std::regex& p : patterns)
      if (std::regex_search(text, p)) return true;
  }
  return false;
}

}  // namespace lumivale::tck
