// The one-line debug rendering of the query tree. Its exact text is a contract: EXPLAIN details,
// ORDER BY matching, display names and the subquery plan cache compare renderings byte for byte,
// so two trees render alike exactly when they are equal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cypher/ast/statement.h"

namespace lumivale::cypher::ast {

// Each appends the rendering of one node to `out`; the same node always gives the same text.
void render_debug(const Expr& e, std::string& out);
void render_debug(const Literal& l, std::string& out);
void render_debug(const Pattern& p, std::string& out);
void render_debug(const PatternPart& p, std::string& out);
void render_debug(const PatternElement& e, std::string& out);
void render_debug(const NodePattern& n, std::string& out);
void render_debug(const RelPattern& r, std::string& out);
void render_debug(const Clause& c, std::string& out);
void render_debug(const MatchClause& m, std::string& out);
void render_debug(const ProjectionItem& i, std::string& out);
void render_debug(const SortItem& s, std::string& out);
void render_debug(const SetItem& s, std::string& out);
void render_debug(const RemoveItem& r, std::string& out);
void render_debug(const WithClause& w, std::string& out);
void render_debug(const ReturnClause& r, std::string& out);
void render_debug(const SingleQuery& q, std::string& out);
void render_debug(const RegularQuery& q, std::string& out);
void render_debug(const Statement& s, std::string& out);
void render_debug(const ParsedStatement& p, std::string& out);

// The rendering of one node as a new text.
template <typename Node>
std::string render(const Node& node) {
  std::string out;
  render_debug(node, out);
  return out;
}

// Identifies the plan of a subquery body for reuse across statements on one thread. Two keys
// are equal only when their kinds and full renderings are equal; the hash only picks a bucket,
// so a crafted body can never be served another body's plan.
struct SubqueryPlanKey {
  // 1: a MATCH body (EXISTS, pattern predicate, COUNT); 2: a single-query body (EXISTS, COLLECT);
  // 3: a pattern comprehension (its MATCH and its path variable).
  std::uint8_t kind = 0;
  std::string text;
  std::uint64_t hash = 0;

  friend bool operator==(const SubqueryPlanKey& a, const SubqueryPlanKey& b) {
    return a.hash == b.hash && a.kind == b.kind && a.text == b.text;
  }
};

struct SubqueryPlanKeyHash {
  std::size_t operator()(const SubqueryPlanKey& k) const noexcept { return k.hash; }
};

// The key of a body of the given kind whose key text is `text`.
SubqueryPlanKey subquery_plan_key(std::uint8_t kind, std::string text);
// The key of a subquery expression's body; absent for every other kind of expression.
std::optional<SubqueryPlanKey> subquery_plan_key(const Expr& subquery);

// The number of a nested subquery body (for a pattern comprehension: of its pattern and path
// variable, given as a comprehension without projection). Equal numbers must mean equal keys.
using NestedBodyNumber = std::function<std::uint64_t(const Expr&)>;
// As above, with each subquery nested in the body written as its number rather than its text:
// a body's key then costs its own size, whatever the depth of the bodies inside it.
std::optional<SubqueryPlanKey> subquery_plan_key(const Expr& subquery,
                                                 const NestedBodyNumber& nested);
// 1, 2 or 3 as in SubqueryPlanKey for the six subquery kinds, 0 for the others.
std::uint8_t subquery_body_kind(Expr::Kind kind);

}  // namespace lumivale::cypher::ast
