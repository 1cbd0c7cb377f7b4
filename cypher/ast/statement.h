// One parsed statement: a query or a schema/administration command, with its EXPLAIN or PROFILE
// mode. Schema payloads map one to one onto the planner's nodes of the same names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cypher/ast/query.h"

namespace lumivale::cypher::ast {

struct CreateIndex {
  std::string name;
  std::string label;
  std::string property;                       // the first property
  std::vector<std::string> extra_properties;  // further properties of a composite index
  bool if_not_exists = false;
};

struct DropIndex {
  std::string name;
  bool if_exists = false;
};

struct CreateVectorIndex {
  std::string name;
  std::string label;
  std::string property;
  std::optional<std::int64_t> dimensions;  // > 0 when present
  std::string similarity = "cosine";
  std::optional<bool> quantization;
  bool if_not_exists = false;
};

struct CreateFulltextIndex {
  std::string name;
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  std::optional<std::string> analyzer;
  bool if_not_exists = false;
};

struct CreatePointIndex {
  std::string name;
  std::string label;
  std::string property;
  bool if_not_exists = false;
};

struct CreateTextIndex {
  std::string name;
  std::string label;
  std::string property;
  bool if_not_exists = false;
};

struct AnalyzeGraph {
  std::vector<std::string> labels;
};

struct CreateConstraint {
  std::string name;
  std::string label;  // or the relationship type
  std::string property;
  std::vector<std::string> extra_properties;
  std::string kind;  // "UNIQUE", "NOT NULL", "NODE KEY" or "TYPE <name>"
  bool is_relationship = false;
  bool if_not_exists = false;
};

struct DropConstraint {
  std::string name;
  bool if_exists = false;
};

struct CreateEdgeIndex {
  std::string name;
  std::string rel_type;
  std::vector<std::string> extra_properties;
  std::optional<std::string> property;  // absent for an index on the type alone
  bool if_not_exists = false;           // only the named forms can say IF NOT EXISTS
};

struct DropEdgeIndex {
  std::string name;
};

struct ShowIndexes {};
struct ShowConstraints {};
struct ShowFunctions {};
struct ShowProcedures {};
// SHOW TRANSACTIONS, or with `terminate` TERMINATE TRANSACTIONS of the ids the expressions give
// (each a text or a list of texts).
struct ShowTransactions {
  std::optional<std::vector<Expr>> terminate;
};
struct ShowSettings {};

enum class ShowKind : std::uint8_t {
  Indexes,
  Constraints,
  Functions,
  Procedures,
  Transactions,
  Settings
};

// A SHOW with a type filter, YIELD, WHERE or RETURN.
struct ShowQuery {
  ShowKind kind = ShowKind::Indexes;
  std::optional<WithClause> yield_clause;
  std::optional<Expr> where_clause;
  std::optional<ReturnClause> return_clause;
  std::optional<Expr> type_filter;
};

struct Statement {
  enum class Kind : std::uint8_t {
    Query,
    CreateIndex,
    DropIndex,
    CreateVectorIndex,
    CreateFulltextIndex,
    CreatePointIndex,
    CreateTextIndex,
    AnalyzeGraph,
    CreateConstraint,
    DropConstraint,
    CreateEdgeIndex,
    DropEdgeIndex,
    ShowIndexes,
    ShowConstraints,
    ShowFunctions,
    ShowProcedures,
    ShowTransactions,
    ShowSettings,
    ShowQuery,
  };
  using Node =
      std::variant<RegularQuery, CreateIndex, DropIndex, CreateVectorIndex, CreateFulltextIndex,
                   CreatePointIndex, CreateTextIndex, AnalyzeGraph, CreateConstraint,
                   DropConstraint, CreateEdgeIndex, DropEdgeIndex, ShowIndexes, ShowConstraints,
                   ShowFunctions, ShowProcedures, ShowTransactions, ShowSettings, ShowQuery>;
  Node node;

  Kind kind() const { return static_cast<Kind>(node.index()); }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }
};

enum class StatementMode : std::uint8_t { Run = 0, Explain = 1, Profile = 2 };

struct ParsedStatement {
  Statement statement;
  StatementMode mode = StatementMode::Run;
};

Statement clone(const Statement& s);
ParsedStatement clone(const ParsedStatement& p);

}  // namespace lumivale::cypher::ast
