#include "cypher/checks/check_union_columns.h"

#include "cypher/ast/expr_to_text.h"
#include "cypher/checks/validate_query.h"
#include "cypher/checks/variable_scope.h"
#include "cypher/statement_deadline.h"

namespace lumivale::cypher::checks {

void check_union_columns(const ast::Statement& statement, const checks::CheckContext& context) {
  const auto* query = statement.as<ast::RegularQuery>();
  if (query == nullptr) return;
  checks::validate_single_query(query->single, context);
  for (const auto& branch : query->unions) {
    check_statement_deadline();  // thousands of branches (conditional queries make many)
    checks::validate_single_query(branch.query, context);
  }
  if (query->unions.empty()) return;
  const auto first = query_column_names(query->single);
  const bool first_all = query->unions.front().all;
  for (const auto& branch : query->unions) {
    const auto columns = query_column_names(branch.query);
    if (first && columns && *first != *columns) {
      throw checks::check_failure(
          "All sub queries in an UNION must have the same return column names");
    }
    if (branch.all != first_all) {
      throw checks::check_failure("Invalid combination of UNION and UNION ALL");
    }
  }
}

std::optional<std::vector<std::string>> query_column_names(const ast::SingleQuery& query) {
  const auto& ret = query.final_part.return_clause;
  if (!ret || ret->items.all) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(ret->items.items.size());
  for (const auto& item : ret->items.items) {
    // The name the result column will carry: branches are joined by these names, so two
    // different unaliased expressions must never compare equal here.
    if (item.alias) {
      names.push_back(*item.alias);
    } else if (item.source_text) {
      names.push_back(*item.source_text);
    } else {
      names.push_back(projection_column_name(item.expr));
    }
  }
  return names;
}

std::string projection_column_name(const ast::Expr& expr) { return ast::expr_to_text(expr); }

}  // namespace lumivale::cypher::checks
