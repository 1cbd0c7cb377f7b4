// Label and relationship-type expressions (:A|B, :A&!B, :%, :$(expr)) and their lowering into
// what the query tree holds: plain name lists where they suffice, otherwise a boolean predicate
// over the pattern's variable built from `has_label or type(). The tree lives only while one
// pattern or label test is parsed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/ast/pattern.h"
#include "cypher/parser/parser.h"

namespace lumivale::cypher {

struct LabelExpression {
  enum class Kind { Name, Dynamic, Wildcard, And, Or, Not };

  Kind kind = Kind::Wildcard;
  std::string name;                        // Name
  std::optional<ast::Expr> dynamic;        // Dynamic: a Parameter or the $(...) expression
  std::unique_ptr<LabelExpression> left;   // And, Or; the operand of Not
  std::unique_ptr<LabelExpression> right;  // And, Or
};

// Names and dynamic names of a plain conjunction or alternation.
struct LabelNames {
  std::vector<std::string> names;
  std::vector<ast::Expr> dynamic;
};

// Plain conjuncts of a label expression plus the conjuncts that need a predicate.
struct LabelConjuncts {
  std::vector<std::string> names;
  std::vector<ast::Expr> dynamic;
  std::vector<LabelExpression> residual;
};

// Parses a label expression; the caller has consumed the first `:`.
LabelExpression parse_label_expression(Parser& p);

// The boolean form of `e` on the node variable `variable` (`has_label calls).
ast::Expr label_expression_predicate(const LabelExpression& e, const std::string& variable);
// The boolean form of `e` on the relationship variable `variable` (type(v) = 'T').
ast::Expr type_expression_predicate(const LabelExpression& e, const std::string& variable);

// Succeeds when every node of `e` is And, Name or Dynamic; names keep order and duplicates.
std::optional<LabelNames> collect_label_conjunction(const LabelExpression& e);
// Splits the top-level And tree, left to right; Or, Not and Wildcard conjuncts are residual.
LabelConjuncts split_label_conjuncts(LabelExpression e);
// Succeeds when every node of `e` is Or, Name or Dynamic; later duplicate names are dropped,
// dynamic names kept.
std::optional<LabelNames> collect_type_alternatives(const LabelExpression& e);

// Node lowering, run right after a node pattern's label expression: a plain conjunction fills
// `labels` and `dynamic_labels`; otherwise its plain conjuncts do and the rest becomes the
// returned label predicate (conjuncts joined left to right with AND), on the node's variable,
// which is generated ("`lblx_N") when the node has none. The caller joins the predicate with
// the node's inline WHERE, the label predicate on the left.
std::optional<ast::Expr> lower_node_labels(Parser& p, LabelExpression e, ast::NodePattern& node);

// Relationship lowering: a plain alternation fills `types` (later duplicates dropped) and
// `dynamic_types`; otherwise the whole expression becomes the returned type predicate on the
// relationship's variable, generated ("`typx_N") when it has none.
std::optional<ast::Expr> lower_rel_types(Parser& p, LabelExpression e, ast::RelPattern& rel);

}  // namespace lumivale::cypher
