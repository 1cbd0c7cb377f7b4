// The diagnostic text form of the GQL tree, for developers and internal-consistency messages:
// a struct as `Name { field: value, ... }`, a wrapping variant as `Name(value)`, a data-less one
// as `Name`, optionals as `None`/`Some(v)`, lists as `[a, b]`, pairs as `(a, b)`, text in double
// quotes with escapes. The multi-line form puts each field or item on its own line, four spaces
// deeper per level and followed by a comma.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gql/tree/expr.h"
#include "gql/tree/label_expr.h"
#include "gql/tree/pattern.h"
#include "gql/tree/catalog.h"
#include "gql/tree/program.h"
#include "gql/tree/query.h"
#include "gql/tree/span.h"
#include "gql/tree/types.h"

namespace lumivale::gql {

class DiagnosticWriter {
 public:
  explicit DiagnosticWriter(bool multi_line = false) : multi_line_(multi_line) {}

  // `Name { a: 1 }`: begin_struct, then field() before each value, then end_struct.
  void begin_struct(std::string_view name);
  void field(std::string_view name);
  void end_struct();
  // `Name(a, b)` (a pair when the name is empty) and `[a, b]`: item() before each value.
  void begin_tuple(std::string_view name);
  void begin_list();
  void item();
  void end();

  void word(std::string_view word);  // a data-less variant, None
  void text(std::string_view value);
  void number(std::int64_t value);
  void number(std::uint64_t value);
  void number(double value);
  void boolean(bool value);

  std::string take() { return std::move(out_); }

 private:
  enum class Shape : std::uint8_t { Struct, Tuple, List };
  struct Frame {
    Shape shape;
    std::size_t count = 0;
  };
  void newline(std::size_t depth);

  bool multi_line_;
  std::string out_;
  std::vector<Frame> frames_;
};

void write_diagnostic(DiagnosticWriter& w, const Span& v);
void write_diagnostic(DiagnosticWriter& w, const LabelExpr& v);
void write_diagnostic(DiagnosticWriter& w, SimpleType v);
void write_diagnostic(DiagnosticWriter& w, const TypePredicateKind& v);
void write_diagnostic(DiagnosticWriter& w, BinaryOp v);
void write_diagnostic(DiagnosticWriter& w, UnaryOp v);
void write_diagnostic(DiagnosticWriter& w, const Expr& v);
void write_diagnostic(DiagnosticWriter& w, const CaseArm& v);
void write_diagnostic(DiagnosticWriter& w, const ChainLink& v);
void write_diagnostic(DiagnosticWriter& w, const QueryBody& v);
void write_diagnostic(DiagnosticWriter& w, EdgeDirection v);
void write_diagnostic(DiagnosticWriter& w, PathMode v);
void write_diagnostic(DiagnosticWriter& w, const PathSelector& v);
void write_diagnostic(DiagnosticWriter& w, const PropertyMap& v);
void write_diagnostic(DiagnosticWriter& w, const EdgeQuantifier& v);
void write_diagnostic(DiagnosticWriter& w, const PathQuantifier& v);
void write_diagnostic(DiagnosticWriter& w, const NodePattern& v);
void write_diagnostic(DiagnosticWriter& w, const EdgePattern& v);
void write_diagnostic(DiagnosticWriter& w, const PathElement& v);
void write_diagnostic(DiagnosticWriter& w, const PathPattern& v);

// Query bodies and clauses.
void write_diagnostic(DiagnosticWriter& w, OrderDirection v);
void write_diagnostic(DiagnosticWriter& w, const ReturnItem& v);
void write_diagnostic(DiagnosticWriter& w, const OrderItem& v);
void write_diagnostic(DiagnosticWriter& w, const YieldItem& v);
void write_diagnostic(DiagnosticWriter& w, const SetItem& v);
void write_diagnostic(DiagnosticWriter& w, const RemoveItem& v);
void write_diagnostic(DiagnosticWriter& w, const MatchClause& v);
void write_diagnostic(DiagnosticWriter& w, const WithClause& v);
void write_diagnostic(DiagnosticWriter& w, const UnwindClause& v);
void write_diagnostic(DiagnosticWriter& w, const ForClause& v);
void write_diagnostic(DiagnosticWriter& w, const FilterClause& v);
void write_diagnostic(DiagnosticWriter& w, const LetClause& v);
void write_diagnostic(DiagnosticWriter& w, const InsertClause& v);
void write_diagnostic(DiagnosticWriter& w, const SetClause& v);
void write_diagnostic(DiagnosticWriter& w, const RemoveClause& v);
void write_diagnostic(DiagnosticWriter& w, const DeleteClause& v);
void write_diagnostic(DiagnosticWriter& w, const CallClause& v);
void write_diagnostic(DiagnosticWriter& w, const CallSubqueryClause& v);
void write_diagnostic(DiagnosticWriter& w, const ReturnClause& v);
void write_diagnostic(DiagnosticWriter& w, const Clause& v);

// Catalog statements and graph types.
void write_diagnostic(DiagnosticWriter& w, const CatalogPath& v);
void write_diagnostic(DiagnosticWriter& w, const DropCatalogObject& v);
void write_diagnostic(DiagnosticWriter& w, const ValueType& v);
void write_diagnostic(DiagnosticWriter& w, const PropertyTypeSpec& v);
void write_diagnostic(DiagnosticWriter& w, const ElementTypeSpec& v);
void write_diagnostic(DiagnosticWriter& w, const GraphTypeBody& v);
void write_diagnostic(DiagnosticWriter& w, const GraphTypeSpec& v);
void write_diagnostic(DiagnosticWriter& w, const CreateGraphStatement& v);
void write_diagnostic(DiagnosticWriter& w, const CreateIndexStatement& v);
void write_diagnostic(DiagnosticWriter& w, ConstraintKind v);
void write_diagnostic(DiagnosticWriter& w, const CreateConstraintStatement& v);

// Programs and statements.
void write_diagnostic(DiagnosticWriter& w, const NextYieldItem& v);
void write_diagnostic(DiagnosticWriter& w, const StatementSeparator& v);
void write_diagnostic(DiagnosticWriter& w, const UnionBranch& v);
void write_diagnostic(DiagnosticWriter& w, const CompositeQuery& v);
void write_diagnostic(DiagnosticWriter& w, const UseTarget& v);
void write_diagnostic(DiagnosticWriter& w, const UseStatement& v);
void write_diagnostic(DiagnosticWriter& w, const TransactionBlock& v);
void write_diagnostic(DiagnosticWriter& w, const Conditional& v);
void write_diagnostic(DiagnosticWriter& w, const GqlStatement& v);
void write_diagnostic(DiagnosticWriter& w, const GqlProgram& v);

inline void write_diagnostic(DiagnosticWriter& w, const std::string& v) { w.text(v); }
inline void write_diagnostic(DiagnosticWriter& w, bool v) { w.boolean(v); }
inline void write_diagnostic(DiagnosticWriter& w, std::int64_t v) { w.number(v); }
inline void write_diagnostic(DiagnosticWriter& w, std::uint64_t v) { w.number(v); }
inline void write_diagnostic(DiagnosticWriter& w, std::uint32_t v) {
  w.number(static_cast<std::uint64_t>(v));
}
inline void write_diagnostic(DiagnosticWriter& w, double v) { w.number(v); }

template <class T>
void write_diagnostic(DiagnosticWriter& w, const Box<T>& v) {
  write_diagnostic(w, *v);
}

template <class T>
void write_diagnostic(DiagnosticWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.word("None");
    return;
  }
  w.begin_tuple("Some");
  w.item();
  write_diagnostic(w, *v);
  w.end();
}

template <class T>
void write_diagnostic(DiagnosticWriter& w, const std::vector<T>& v) {
  w.begin_list();
  for (const T& x : v) {
    w.item();
    write_diagnostic(w, x);
  }
  w.end();
}

template <class A, class B>
void write_diagnostic(DiagnosticWriter& w, const std::pair<A, B>& v) {
  w.begin_tuple("");
  w.item();
  write_diagnostic(w, v.first);
  w.item();
  write_diagnostic(w, v.second);
  w.end();
}

inline void write_diagnostic(DiagnosticWriter& w, const MapEntry& v) {
  w.begin_tuple("");
  w.item();
  write_diagnostic(w, v.first);
  w.item();
  write_diagnostic(w, v.second);
  w.end();
}

// The one-line (or multi-line) diagnostic text of any tree record.
template <class T>
std::string diagnostic_text(const T& value, bool multi_line = false) {
  DiagnosticWriter w(multi_line);
  write_diagnostic(w, value);
  return w.take();
}

}  // namespace lumivale::gql
