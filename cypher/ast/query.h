// Query and clause nodes of the query tree: UNION structure, single queries cut into parts by
// WITH, the projection clauses and every reading, updating and calling clause.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/ast/pattern.h"

namespace lumivale::cypher::ast {

// ---- Projections ----

struct ProjectionItem {
  Expr expr;
  std::optional<std::string> alias;
  // The expression as written in the statement, trimmed; absent when empty.
  std::optional<std::string> source_text;
};

// RETURN * (`all`, no items) or an explicit list of one or more items.
struct ProjectionItems {
  bool all = false;
  std::vector<ProjectionItem> items;

  static ProjectionItems star() { return ProjectionItems{true, {}}; }
  static ProjectionItems list(std::vector<ProjectionItem> items) {
    return ProjectionItems{false, std::move(items)};
  }
};

struct SortItem {
  Expr expr;
  bool ascending = true;
};

struct WithClause {
  bool distinct = false;
  ProjectionItems items;
  std::optional<std::vector<SortItem>> order_by;  // present: at least one item
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  std::optional<Expr> where_clause;
};

struct ReturnClause {
  bool distinct = false;
  ProjectionItems items;
  std::optional<std::vector<SortItem>> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
};

// ---- Clause payloads ----

// USING INDEX v:L(p) (`property` set) or USING SCAN v:L (`kind` Scan, `property` empty).
struct MatchHint {
  enum class Kind : std::uint8_t { Index, Scan };
  Kind kind = Kind::Index;
  std::string variable;
  std::string label;
  std::string property;
};

struct SearchClause {
  std::string binding;
  std::string index_name;
  Expr query_vector;
  std::optional<Expr> index_where;
  Expr limit;
  std::optional<std::string> score_alias;
};

struct MatchClause {
  Pattern pattern;
  std::optional<Expr> where_clause;
  std::vector<MatchHint> hints;
  std::optional<SearchClause> search;
};

struct CreateClause {
  Pattern pattern;
};

struct PropertyAccess {
  std::string expr_or_var;
  std::string key;
};

// SET n.key = value
struct SetProperty {
  PropertyAccess target;
  Expr value;
};
// SET n = map
struct SetAllProperties {
  std::string variable;
  Expr map;
};
// SET n += map
struct SetMergeProperties {
  std::string variable;
  Expr map;
};
// SET n:A:B, SET n:$(expr), REMOVE n:A: static and dynamic labels kept apart, each in order.
struct LabelUpdate {
  std::string variable;
  std::vector<std::string> labels;
  std::vector<Expr> dynamic_labels;
};
// SET n[key] = value
struct SetDynamicProperty {
  std::string variable;
  Expr key;
  Expr value;
};

struct SetItem {
  enum class Kind : std::uint8_t {
    Property,
    AllProperties,
    MergeProperties,
    Label,
    DynamicProperty
  };
  using Node = std::variant<SetProperty, SetAllProperties, SetMergeProperties, LabelUpdate,
                            SetDynamicProperty>;
  Node node;
  Kind kind() const { return static_cast<Kind>(node.index()); }
};

struct RemoveItem {
  enum class Kind : std::uint8_t { Property, Label };
  using Node = std::variant<PropertyAccess, LabelUpdate>;
  Node node;
  Kind kind() const { return static_cast<Kind>(node.index()); }
};

struct SetClause {
  std::vector<SetItem> items;
};

struct RemoveClause {
  std::vector<RemoveItem> items;
};

struct MergeClause {
  Pattern pattern;
  std::optional<SetClause> on_create;
  std::optional<SetClause> on_match;
};

struct DeleteClause {
  bool detach = false;
  std::vector<Expr> exprs;
};

struct UnwindClause {
  Expr expr;
  std::string alias;
};

struct LoadCsvClause {
  bool with_headers = false;
  Expr url;
  std::string row_alias;
  std::optional<char32_t> field_terminator;  // one Unicode scalar value
};

struct YieldItem {
  std::string name;
  std::optional<std::string> alias;
};

// YIELD * (`all`) or an explicit list.
struct YieldItems {
  bool all = false;
  std::vector<YieldItem> items;
};

struct CallClause {
  std::string procedure_name;             // dotted name as one text
  std::optional<std::vector<Expr>> args;  // absent when no parentheses follow the name
  std::optional<YieldItems> yield_items;  // absent without YIELD
};

enum class OnErrorAction : std::uint8_t { Continue, Break, Fail };

struct InTransactions {
  std::optional<Expr> batch_size;
  OnErrorAction on_error = OnErrorAction::Fail;
  std::optional<std::string> report_status;
};

struct RegularQuery;
struct Clause;

struct CallSubqueryClause {
  // Absent for CALL { ... } and CALL (*) { ... }; a (possibly empty) list for CALL (a, b) { ... }.
  std::optional<std::vector<std::string>> imports;
  std::unique_ptr<RegularQuery> body;
  std::optional<InTransactions> in_transactions;
};

// FOREACH (variable IN list | updates)
struct ForEachClause {
  std::string variable;
  Expr list;
  std::vector<Clause> updates;
};

// One clause. Match and OptionalMatch share a payload type, so build them with
// Clause::match(...) and tell them apart by kind(); every other payload converts directly.
struct Clause {
  enum class Kind : std::uint8_t {
    Match,
    OptionalMatch,
    Create,
    Merge,
    Delete,
    Set,
    Remove,
    Unwind,
    LoadCsv,
    Call,
    CallSubquery,
    ForEach,
  };
  using Node = std::variant<MatchClause, MatchClause, CreateClause, MergeClause, DeleteClause,
                            SetClause, RemoveClause, UnwindClause, LoadCsvClause, CallClause,
                            CallSubqueryClause, ForEachClause>;
  Node node;

  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Clause> &&
                                                    !std::is_same_v<std::decay_t<T>, MatchClause>>>
  Clause(T&& payload)  // NOLINT(google-explicit-constructor)
      : node(std::in_place_type<std::decay_t<T>>, std::forward<T>(payload)) {}

  static Clause match(MatchClause m, bool optional = false) {
    return optional ? Clause(std::in_place_index<1>, std::move(m))
                    : Clause(std::in_place_index<0>, std::move(m));
  }

  Kind kind() const { return static_cast<Kind>(node.index()); }
  // The MATCH payload of a Match or OptionalMatch clause, else null.
  const MatchClause* as_match() const {
    if (node.index() == 0) return &std::get<0>(node);
    if (node.index() == 1) return &std::get<1>(node);
    return nullptr;
  }
  MatchClause* as_match() {
    return const_cast<MatchClause*>(static_cast<const Clause*>(this)->as_match());
  }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }

 private:
  template <std::size_t I>
  Clause(std::in_place_index_t<I> tag, MatchClause m) : node(tag, std::move(m)) {}
};

// ---- Queries ----

struct QueryPart {
  std::vector<Clause> clauses;
  WithClause with;
};

struct FinalPart {
  std::vector<Clause> clauses;
  std::optional<ReturnClause> return_clause;  // absent when the query ends without RETURN
};

struct SingleQuery {
  std::vector<QueryPart> parts;
  FinalPart final_part;
};

struct Union {
  bool all = false;
  SingleQuery query;
};

struct RegularQuery {
  SingleQuery single;
  std::vector<Union> unions;
};

// Move a subquery payload into its box (see NodeDelete in expr.h).
Box<MatchClause> box(MatchClause m);
Box<SingleQuery> box(SingleQuery q);

// ---- Deep copies ----
// Each returns an independent tree: subquery bodies are shared until one owner changes its own
// (Box in expr.h), so no change through one tree reaches another.

Expr clone(const Expr& e);
Literal clone(const Literal& l);
NodePattern clone(const NodePattern& n);
RelPattern clone(const RelPattern& r);
QppGroupInner clone(const QppGroupInner& q);
PatternChain clone(const PatternChain& c);
PatternElement clone(const PatternElement& e);
PatternPart clone(const PatternPart& p);
Pattern clone(const Pattern& p);
ProjectionItem clone(const ProjectionItem& i);
ProjectionItems clone(const ProjectionItems& i);
SortItem clone(const SortItem& s);
WithClause clone(const WithClause& w);
ReturnClause clone(const ReturnClause& r);
MatchHint clone(const MatchHint& h);
SearchClause clone(const SearchClause& s);
MatchClause clone(const MatchClause& m);
CreateClause clone(const CreateClause& c);
PropertyAccess clone(const PropertyAccess& p);
SetItem clone(const SetItem& s);
RemoveItem clone(const RemoveItem& r);
SetClause clone(const SetClause& s);
RemoveClause clone(const RemoveClause& r);
MergeClause clone(const MergeClause& m);
DeleteClause clone(const DeleteClause& d);
UnwindClause clone(const UnwindClause& u);
LoadCsvClause clone(const LoadCsvClause& l);
YieldItem clone(const YieldItem& y);
YieldItems clone(const YieldItems& y);
CallClause clone(const CallClause& c);
InTransactions clone(const InTransactions& t);
CallSubqueryClause clone(const CallSubqueryClause& c);
ForEachClause clone(const ForEachClause& f);
Clause clone(const Clause& c);
QueryPart clone(const QueryPart& q);
FinalPart clone(const FinalPart& f);
SingleQuery clone(const SingleQuery& s);
Union clone(const Union& u);
RegularQuery clone(const RegularQuery& r);

// Copies of a list element by element.
std::vector<Expr> clone(const std::vector<Expr>& list);
std::vector<Clause> clone(const std::vector<Clause>& list);
std::vector<QueryPart> clone(const std::vector<QueryPart>& list);

}  // namespace lumivale::cypher::ast
