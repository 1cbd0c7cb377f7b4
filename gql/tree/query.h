// A linear query and its clauses: the clause list of a statement, of a UNION branch, or of an
// EXISTS or CALL body. Fields are in declaration order, which is also the order of the
// diagnostic text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gql/tree/expr.h"
#include "gql/tree/pattern.h"
#include "gql/tree/span.h"

namespace lumivale::gql {

enum class OrderDirection : std::uint8_t { Asc, Desc };

struct ReturnItem {
  Expr expr;
  std::optional<std::string> alias;
  Span span;
};

// The span ends with the direction keyword when one is written.
struct OrderItem {
  Expr expr;
  OrderDirection direction = OrderDirection::Asc;
  Span span;
};

struct YieldItem {
  std::string field;
  std::optional<std::string> alias;
  Span span;
};

// The mode and the selector apply to every pattern of the clause.
struct MatchClause {
  bool optional = false;
  PathMode path_mode = PathMode::Default;
  PathSelector path_selector;
  std::vector<PathPattern> patterns;
  std::optional<Expr> where_clause;
  Span span;
};

struct WithClause {
  bool distinct = false;
  std::vector<ReturnItem> items;
  std::optional<Expr> where_clause;
  std::vector<OrderItem> order_by;
  std::optional<Expr> skip;  // SKIP or OFFSET
  std::optional<Expr> limit;
  Span span;
};

struct UnwindClause {
  Expr expr;
  std::string alias;
  Span span;
};

struct ForClause {
  std::string variable;
  Expr list;
  Span span;
};

// FILTER WHERE x and FILTER x are the same clause.
struct FilterClause {
  Expr predicate;
  Span span;
};

struct LetClause {
  std::vector<std::pair<std::string, Expr>> bindings;
  Span span;
};

// INSERT, or CREATE opening a data-write clause; which word was written is not kept.
struct InsertClause {
  std::vector<PathPattern> patterns;
  Span span;
};

struct SetItem;
namespace set_item {
struct Property {  // target = value
  Expr target;
  Expr value;
  Span span;
};
struct Merge {  // target += value
  Expr target;
  Expr value;
  Span span;
};
struct Labels {  // target:A:B
  Expr target;
  std::vector<std::string> labels;
  Span span;
};
}  // namespace set_item

struct SetItem {
  std::variant<set_item::Property, set_item::Merge, set_item::Labels> node;
};

struct SetClause {
  std::vector<SetItem> items;
  Span span;
};

// Any target form is kept; the lowering decides which it can carry out.
namespace remove_item {
struct Property {
  Expr target;
  Span span;
};
struct Labels {
  Expr target;
  std::vector<std::string> labels;
  Span span;
};
}  // namespace remove_item

struct RemoveItem {
  std::variant<remove_item::Property, remove_item::Labels> node;
};

struct RemoveClause {
  std::vector<RemoveItem> items;
  Span span;
};

struct DeleteClause {
  bool detach = false;
  std::vector<Expr> targets;
  Span span;
};

// CALL of a named procedure; `name` holds the dotted name's components.
struct CallClause {
  std::vector<std::string> name;
  std::vector<Expr> args;
  std::vector<YieldItem> yields;
  Span span;
};

// CALL with a braced body; `imports` is absent without parentheses, empty for `()`.
struct CallSubqueryClause {
  std::optional<std::vector<std::string>> imports;
  Box<QueryBody> body;
  Span span;
};

struct ReturnClause {
  bool distinct = false;
  std::vector<ReturnItem> items;
  std::vector<OrderItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  Span span;
};

namespace clause {
// FINISH carries only the span of its keyword.
struct Finish {
  Span span;
};
}  // namespace clause

struct Clause {
  using Node = std::variant<MatchClause, WithClause, UnwindClause, ForClause, FilterClause,
                            LetClause, InsertClause, SetClause, RemoveClause, DeleteClause,
                            clause::Finish, CallClause, CallSubqueryClause, ReturnClause>;
  Node node;

  Span span() const {
    return std::visit([](const auto& c) { return c.span; }, node);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
};

struct QueryBody {
  std::vector<Clause> clauses;
  Span span;
};

}  // namespace lumivale::gql
