// The lowering of a parsed GQL program into one statement of the Cypher tree, which then runs
// through the same checks, planner and operators as Cypher text. Every operation reads the GQL
// tree without changing it and throws GqlFailure (kind Unsupported for refusals) at the first
// construct it cannot translate; nothing partly built survives a failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/statement.h"
#include "gql/gql_parser/parser.h"
#include "gql/tree/program.h"

namespace lumivale::gql::lower {

namespace ast = cypher::ast;

// Throws the refusal of `span` (kind Unsupported).
[[noreturn]] void refuse(Span span, std::string message);

// ---- Expressions ----
ast::Expr lower_expr(const Expr& expr);
std::vector<ast::Expr> lower_exprs(const std::vector<Expr>& exprs);
std::pair<ast::Expr, ast::Expr> lower_case_arm(const CaseArm& arm);
ast::ExprBox lower_optional_expr(const std::optional<Box<Expr>>& expr);
std::optional<ast::Expr> lower_optional_expr(const std::optional<Expr>& expr);
ast::Expr make_binary_op(ast::Expr left, ast::BinaryOperator op, ast::Expr right);
ast::Expr make_comparison(ast::Expr first, ast::ComparisonOperator op, ast::Expr second);
// A function name as the Cypher function library knows it: lower case, TRIM as gql_trim.
std::string lower_function_name(std::string_view name);

// ---- Type predicates ----
ast::Expr lower_type_predicate(const Expr& operand, const TypePredicateKind& kind, bool negated);

// The most Cypher expression nodes one program may lower into: each IS predicate copies its
// operand once per use, so nested predicates grow exponentially.
inline constexpr std::uint64_t kMaxLoweredNodes = 1'000'000;
inline constexpr std::string_view kTooLargeMessage = "GQL program is too large after lowering";
// Counts the nodes lowered on this thread since the last reset; past the bound it throws the
// size refusal (with an empty span, which the program lowering replaces by the statement's).
void count_lowered_node();
void reset_lowered_node_count();

// ---- Patterns ----
// Process-wide source of the numbers in generated group and anchor names; never reset.
std::atomic<std::uint64_t>& qpp_group_counter();
ast::NodePattern lower_node_pattern(const NodePattern& node);
ast::RelPattern lower_edge_pattern(const EdgePattern& edge);
std::vector<std::pair<std::string, ast::Expr>> lower_property_entries(const PropertyMap& map);
ast::PatternPart lower_path_pattern(const PathPattern& pattern);

// ---- Clause items ----
std::vector<ast::ProjectionItem> lower_return_items(const std::vector<ReturnItem>& items);
std::vector<ast::SortItem> lower_order_items(const std::vector<OrderItem>& items);
ast::CallClause lower_call_clause(const CallClause& call);
std::vector<ast::PatternPart> lower_path_patterns(const std::vector<PathPattern>& patterns);

// ---- SET and REMOVE ----
ast::SetItem lower_set_item(const SetItem& item);
std::vector<ast::RemoveItem> lower_remove_items(const std::vector<RemoveItem>& items);

// ---- Statements and query bodies ----
ast::SingleQuery lower_query_body(const QueryBody& body);
ast::WithClause lower_with_clause(const WithClause& with);
ast::Statement lower_statement(const GqlStatement& statement);
// Appends the variables a MATCH pattern binds, in written order, to `names` (duplicates kept).
void collect_pattern_variables(const PathPattern& pattern, std::vector<std::string>& names);

// ---- Programs ----
// The most MATCH copies the expansion of quantified groups may create in one program, and what
// is left of it on this thread for the program being lowered.
inline constexpr std::size_t kExpansionBudget = 1024;
std::size_t& expansion_budget();
// The copies of `match` with every bounded multi-step group that has a range of counts fixed to
// one count, in increasing counts (the first group varying slowest); a group of counts 0 drops
// out of its chain. Empty when the match holds no such group, or when the budget cannot
// pay for them (the groups then reach the pattern lowering as written, which refuses them). The
// copies made are taken from `budget`.
std::vector<MatchClause> expand_ranged_match(const MatchClause& match, std::size_t& budget);
// The statements joined by NEXT as one query, or none when they cannot be chained.
std::optional<GqlStatement> chain_next_statements(const GqlProgram& program);
// The whole program as one Cypher statement.
ast::Statement lower_gql_program(const GqlProgram& program);

}  // namespace lumivale::gql::lower
