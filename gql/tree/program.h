// A whole GQL program: its statements and what separates them (semicolons, NEXT, NEXT YIELD).
// The parse result of parse_gql_program.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gql/tree/catalog.h"
#include "gql/tree/expr.h"
#include "gql/tree/query.h"
#include "gql/tree/span.h"

namespace lumivale::gql {

struct NextYieldItem {
  std::string name;
  std::optional<std::string> alias;
};

namespace separator {
struct Next {};
struct Semicolon {};  // also two statements simply written one after the other
struct NextYield {
  std::vector<NextYieldItem> items;  // may be empty
};
}  // namespace separator

struct StatementSeparator {
  std::variant<separator::Next, separator::Semicolon, separator::NextYield> node;
};

// UNION ALL keeps duplicates; UNION and UNION DISTINCT do not. The span runs from UNION.
struct UnionBranch {
  bool all = false;
  QueryBody body;
  Span span;
};

struct CompositeQuery {
  QueryBody body;
  std::vector<UnionBranch> unions;
  Span span;
};

namespace use_target {
struct Simple {
  std::string name;
};
struct Dotted {
  std::vector<std::string> components;  // at least two
};
// The arguments are not parsed: each is the span from its first token to the comma or
// parenthesis that ends it.
struct Invocation {
  std::vector<std::string> components;
  std::vector<Span> args;
};
}  // namespace use_target

struct UseTarget {
  std::variant<use_target::Simple, use_target::Dotted, use_target::Invocation> node;
};

struct UseStatement {
  std::string name;  // the first name written
  UseTarget target;
  Span span;
};

struct GqlStatement;

// START TRANSACTION ... COMMIT or ROLLBACK (which of the two is not kept).
struct TransactionBlock {
  std::vector<GqlStatement> statements;
  bool read_only = false;
  Span span;
};

// WHEN condition THEN statement [ELSE statement].
struct Conditional {
  Expr condition;
  Box<GqlStatement> then_branch;
  std::optional<Box<GqlStatement>> else_branch;
  Span span;
};

// The statement kinds whose payload another kind shares get a type of their own, so that each
// alternative of the variant names its kind.
namespace statement {
struct DropGraph : DropCatalogObject {};
struct DropGraphType : DropCatalogObject {};
struct DropSchema : DropCatalogObject {};
struct CreateGraphType {
  CatalogPath path;
  GraphTypeSpec spec;
  Span span;
};
struct CreateSchema {
  CatalogPath path;
  bool if_not_exists = false;
  Span span;
};
struct DropIndex {
  std::string name;
  Span span;
};
struct DropConstraint {
  std::string name;
  Span span;
};
}  // namespace statement

struct GqlStatement {
  using Node =
      std::variant<CompositeQuery, CreateGraphStatement, statement::DropGraph,
                   statement::CreateGraphType, statement::DropGraphType, statement::CreateSchema,
                   statement::DropSchema, CreateIndexStatement, statement::DropIndex,
                   CreateConstraintStatement, statement::DropConstraint, UseStatement,
                   TransactionBlock, Conditional>;
  Node node;

  Span span() const {
    return std::visit([](const auto& s) { return s.span; }, node);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
};

struct GqlProgram {
  std::vector<GqlStatement> statements;
  std::vector<StatementSeparator> separators;  // one between each two statements
  Span span;
};

}  // namespace lumivale::gql
