// The logical plan: the operator tree the planner builds, the rewrite passes transform and the
// executor lowers. Every node is one of 64 variants in a fixed order, owns its operands (names,
// AST expressions, lists) and its child plans, and refers to nothing outside itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::planner {

struct LogicalPlan;
// A child plan, exclusively owned by its parent. Null only while a walk has moved it out.
using PlanBox = std::unique_ptr<LogicalPlan>;

enum class Direction : std::uint8_t { Outgoing, Incoming, Both };
using ComparisonOperator = ast::ComparisonOperator;
enum class TextPredicate : std::uint8_t { Equals, StartsWith, EndsWith, Contains };
// What a failed batch of CALL IN TRANSACTIONS does to the rest of the query.
enum class OnErrorMode : std::uint8_t { Continue, Break, Fail };
// Absent when the relationship is a single hop; present (bounds possibly absent) otherwise.
using HopRange = ast::HopRange;

struct PointQuery {
  // "distance": centre and bound; "withinBBox": lower-left and upper-right; "knn": point and k.
  enum class Kind : std::uint8_t { Distance, WithinBBox, Knn };
  Kind kind = Kind::Distance;
  ast::Expr first{ast::Literal{}};
  ast::Expr second{ast::Literal{}};
};

// Each variant lists its fields once in `fields`, so copying, rendering and the walks over child
// plans follow the declaration order without repeating it. `fields(v, a, b...)` calls
// v("name", a.name, b.name...) for every field in order.
#define LV_PLAN_FIELD(name) v(#name, s.name...);
// A kind without fields leaves the visitor and the records unused.
#define LV_PLAN_FIELDS(...)                                              \
  template <typename V, typename... S>                                   \
  static void fields([[maybe_unused]] V&& v, [[maybe_unused]] S&... s) { \
    __VA_ARGS__                                                          \
  }

struct AllNodesScan {
  std::string variable;
  std::optional<std::string> label;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label))
};

struct ScanFilterProject {
  std::string variable;
  std::optional<std::string> label;
  std::optional<ast::Expr> filter;
  std::vector<ast::ProjectionItem> columns;
  bool distinct = false;
  std::optional<std::uint64_t> limit;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label) LV_PLAN_FIELD(filter)
                     LV_PLAN_FIELD(columns) LV_PLAN_FIELD(distinct) LV_PLAN_FIELD(limit))
};

// The three expansions differ only in the direction they follow: All outgoing, Into incoming,
// Both either way. "Into" says nothing about whether `to` is bound.
struct ExpandFields {
  PlanBox input;
  std::string from;
  std::string rel;
  std::string to;
  std::vector<std::string> types;  // empty: any type
  std::optional<HopRange> range;   // absent: exactly one hop
  // Relationship variables of the same pattern part whose relationships may not be reused.
  std::vector<std::string> exclude_rels;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(from) LV_PLAN_FIELD(rel) LV_PLAN_FIELD(to)
                     LV_PLAN_FIELD(types) LV_PLAN_FIELD(range) LV_PLAN_FIELD(exclude_rels))
};
struct ExpandAll : ExpandFields {};
struct ExpandInto : ExpandFields {};
struct ExpandBoth : ExpandFields {};

struct DistinctExpand {
  PlanBox input;
  std::string from;
  std::string to;
  std::uint64_t min_hops = 1;
  std::uint64_t max_hops = 1;
  Direction direction = Direction::Outgoing;
  std::vector<std::string> types;
  std::optional<std::string> target_label;
  bool global_dedup = false;
  std::optional<ast::Expr> target_filter;
  // Paths of exactly max_hops relationships that all differ, not walks (see the operator).
  bool trail = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(from) LV_PLAN_FIELD(to) LV_PLAN_FIELD(min_hops)
                     LV_PLAN_FIELD(max_hops) LV_PLAN_FIELD(direction) LV_PLAN_FIELD(types)
                         LV_PLAN_FIELD(target_label) LV_PLAN_FIELD(global_dedup)
                             LV_PLAN_FIELD(target_filter) LV_PLAN_FIELD(trail))
};

struct Filter {
  PlanBox input;
  ast::Expr predicate{ast::Literal{}};
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(predicate))
};

struct Projection {
  PlanBox input;
  std::vector<ast::ProjectionItem> columns;  // empty for `*`
  bool distinct = false;
  std::optional<ast::Expr> filter;  // the WHERE of a WITH, on the projected row
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(columns) LV_PLAN_FIELD(distinct)
                     LV_PLAN_FIELD(filter))
};

struct Sort {
  PlanBox input;
  std::vector<ast::SortItem> items;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(items))
};

struct Limit {
  PlanBox input;
  ast::Expr count{ast::Literal{}};
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(count))
};

struct Skip {
  PlanBox input;
  ast::Expr count{ast::Literal{}};
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(count))
};

struct EagerAggregation {
  PlanBox input;
  std::vector<ast::ProjectionItem> keys;
  std::vector<ast::ProjectionItem> aggregations;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(keys) LV_PLAN_FIELD(aggregations))
};

struct Union {
  PlanBox left;
  PlanBox right;
  bool all = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(left) LV_PLAN_FIELD(right) LV_PLAN_FIELD(all))
};

struct Unwind {
  PlanBox input;
  ast::Expr list{ast::Literal{}};
  std::string alias;
  // The list variable is read by nothing later: the operator may move the list out of its slot.
  bool consume = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(list) LV_PLAN_FIELD(alias)
                     LV_PLAN_FIELD(consume))
};

struct ForEach {
  PlanBox input;
  std::string variable;
  ast::Expr list{ast::Literal{}};
  PlanBox body;  // the updates, planned on their own EmptyRow
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(variable) LV_PLAN_FIELD(list)
                     LV_PLAN_FIELD(body))
};

struct SeededRows {
  std::vector<frame::Row> rows;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(rows))
};

// The row a body starts from, holding the outer names it was planned with bound. Seeded with the
// outer row like an empty row before the body runs; nothing runs it unseeded.
struct ContextSeed {
  std::vector<std::string> names;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(names))
};

struct LoadCsv {
  PlanBox input;
  ast::Expr url{ast::Literal{}};
  std::string row_alias;
  bool with_headers = false;
  std::optional<char32_t> field_terminator;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(url) LV_PLAN_FIELD(row_alias)
                     LV_PLAN_FIELD(with_headers) LV_PLAN_FIELD(field_terminator))
};

struct CreateNode {
  PlanBox input;
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  std::vector<ast::Expr> dynamic_labels;
  std::optional<ast::Expr> properties;
  // Node variables bound before the CREATE clause that it connects; set on the clause's first
  // operator, which refuses a null among them in any row before the clause writes.
  std::vector<std::string> bound_nodes;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(variable) LV_PLAN_FIELD(labels)
                     LV_PLAN_FIELD(dynamic_labels) LV_PLAN_FIELD(properties)
                         LV_PLAN_FIELD(bound_nodes))
};

struct CreateRelationship {
  PlanBox input;
  std::optional<std::string> variable;
  std::string from;  // already oriented: an incoming pattern has its endpoints exchanged
  std::string to;
  std::string rel_type;
  std::optional<ast::Expr> dynamic_type;
  std::optional<ast::Expr> properties;
  std::vector<std::string> bound_nodes;  // as for CreateNode
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(variable) LV_PLAN_FIELD(from) LV_PLAN_FIELD(to)
                     LV_PLAN_FIELD(rel_type) LV_PLAN_FIELD(dynamic_type) LV_PLAN_FIELD(properties)
                         LV_PLAN_FIELD(bound_nodes))
};

struct SetProperty {
  PlanBox input;
  std::vector<ast::SetItem> items;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(items))
};

struct Remove {
  PlanBox input;
  std::vector<ast::RemoveItem> items;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(items))
};

struct Delete {
  PlanBox input;
  std::vector<ast::Expr> targets;
  bool detach = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(targets) LV_PLAN_FIELD(detach))
};

struct Merge {
  PlanBox input;
  std::vector<ast::PatternPart> parts;
  std::optional<std::vector<ast::SetItem>> on_create;
  std::optional<std::vector<ast::SetItem>> on_match;
  // The pattern's node variables bound before the clause: held fixed while matching, never
  // created, and a null among them fails the statement.
  std::vector<std::string> bound_nodes;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(parts) LV_PLAN_FIELD(on_create)
                     LV_PLAN_FIELD(on_match) LV_PLAN_FIELD(bound_nodes))
};

struct OptionalExpand {
  PlanBox input;
  PlanBox inner;  // the OPTIONAL MATCH, planned on its own EmptyRow
  std::vector<std::string> variables;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(inner) LV_PLAN_FIELD(variables))
};

struct CartesianProduct {
  PlanBox left;
  PlanBox right;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(left) LV_PLAN_FIELD(right))
};

struct HashJoin {
  PlanBox left;
  PlanBox right;
  std::vector<ast::Expr> left_keys;
  std::vector<ast::Expr> right_keys;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(left) LV_PLAN_FIELD(right) LV_PLAN_FIELD(left_keys)
                     LV_PLAN_FIELD(right_keys))
};

struct BindPath {
  PlanBox input;
  std::string variable;
  std::vector<std::string> nodes;
  std::vector<std::string> rels;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(variable) LV_PLAN_FIELD(nodes)
                     LV_PLAN_FIELD(rels))
};

struct BindVarLists {
  PlanBox input;
  std::vector<std::pair<std::string, std::vector<std::string>>> vars;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(vars))
};

struct BindQppGroups {
  PlanBox input;
  std::string from;
  std::string rel;
  std::optional<std::string> src;
  std::optional<std::string> dst;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(from) LV_PLAN_FIELD(rel) LV_PLAN_FIELD(src)
                     LV_PLAN_FIELD(dst))
};

struct BindPathEndpoints {
  PlanBox input;
  std::string rel;
  std::string from;
  std::string to;
  Direction direction = Direction::Outgoing;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(rel) LV_PLAN_FIELD(from) LV_PLAN_FIELD(to)
                     LV_PLAN_FIELD(direction))
};

struct BindEdgeEndpoints {
  PlanBox input;
  std::string edge;
  std::string from;
  std::string to;
  std::vector<std::string> types;
  Direction direction = Direction::Outgoing;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(edge) LV_PLAN_FIELD(from) LV_PLAN_FIELD(to)
                     LV_PLAN_FIELD(types) LV_PLAN_FIELD(direction))
};

struct ProcedureCall {
  PlanBox input;
  std::string procedure;
  std::optional<std::vector<ast::Expr>> arguments;          // absent: no parenthesised list
  std::vector<std::pair<std::string, std::string>> yields;  // (output column, variable)
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(procedure) LV_PLAN_FIELD(arguments)
                     LV_PLAN_FIELD(yields))
};

struct EmptyRow {
  LV_PLAN_FIELDS()
};

struct NodeIndexScan {
  std::string variable;
  std::string label;
  std::string property;  // composite: the keys joined by U+001F
  ast::Expr value{ast::Literal{}};
  LV_PLAN_FIELDS(LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(value))
};

struct NodeIndexLookupJoin {
  PlanBox input;
  std::string variable;
  std::string label;
  std::string property;
  ast::Expr key{ast::Literal{}};
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label)
                     LV_PLAN_FIELD(property) LV_PLAN_FIELD(key))
};

struct NodeByIdRangeScan {
  std::string variable;
  std::optional<std::string> label;
  std::optional<ast::Expr> lower;  // inclusive
  std::optional<ast::Expr> upper;  // exclusive
  LV_PLAN_FIELDS(LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label) LV_PLAN_FIELD(lower)
                     LV_PLAN_FIELD(upper))
};

struct EdgeTypeScan {
  std::string from;
  std::string rel;
  std::string to;
  std::vector<std::string> edge_types;
  Direction direction = Direction::Outgoing;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(from) LV_PLAN_FIELD(rel) LV_PLAN_FIELD(to) LV_PLAN_FIELD(edge_types)
                     LV_PLAN_FIELD(direction))
};

// One id, or with `list` the nodes `id(v) IN id_expr` keeps (nulls, duplicates, non-integers and
// a value that is no list answered as that test answers them).
struct NodeByIdSeek {
  std::string variable;
  std::optional<std::string> label;
  ast::Expr id_expr{ast::Literal{}};
  bool list = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label) LV_PLAN_FIELD(id_expr)
                     LV_PLAN_FIELD(list))
};

struct NodeIndexRangeScan {
  std::string variable;
  std::string label;
  std::string property;
  ast::Expr value{ast::Literal{}};
  ComparisonOperator op = ComparisonOperator::Lt;  // Lt, Lte, Gt or Gte
  LV_PLAN_FIELDS(LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(value) LV_PLAN_FIELD(op))
};

struct VectorSearch {
  PlanBox input;
  std::string variable;
  std::string index;
  ast::Expr query_vector{ast::Literal{}};
  std::optional<ast::Expr> filter;
  ast::Expr limit{ast::Literal{}};
  std::optional<std::string> score;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(variable) LV_PLAN_FIELD(index)
                     LV_PLAN_FIELD(query_vector) LV_PLAN_FIELD(filter) LV_PLAN_FIELD(limit)
                         LV_PLAN_FIELD(score))
};

struct NodeTextIndexScan {
  std::string variable;
  std::string label;
  std::string property;
  ast::Expr value{ast::Literal{}};
  TextPredicate predicate = TextPredicate::Equals;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(value) LV_PLAN_FIELD(predicate))
};

// The optimizer keeps the Filter (or the Sort and Limit) that asked for the points above this
// scan, so the scan may yield more candidates than match, never fewer. For knn that means: the k
// nearest comparable points, and, when there are fewer than k of them, also every node of the
// label without a comparable point (no point, or one of another reference system), whose null
// distance sorts last and fills the Limit as the plain Sort would.
struct NodePointIndexScan {
  std::string variable;
  std::string label;
  std::string property;
  PointQuery query;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(variable) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(query))
};

// ---- Schema commands ----

struct CreateIndex {
  std::string name;
  std::string label;
  std::string property;
  std::vector<std::string> extra_properties;
  bool if_not_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(extra_properties) LV_PLAN_FIELD(if_not_exists))
};

struct CreateVectorIndex {
  std::string name;
  std::string label;
  std::string property;
  std::optional<std::uint64_t> dimensions;
  std::string similarity;
  std::optional<bool> quantization;  // absent: the statement did not set it
  bool if_not_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(dimensions) LV_PLAN_FIELD(similarity) LV_PLAN_FIELD(quantization)
                         LV_PLAN_FIELD(if_not_exists))
};

struct CreateFulltextIndex {
  std::string name;
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  std::optional<std::string> analyzer;
  bool if_not_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(labels) LV_PLAN_FIELD(properties)
                     LV_PLAN_FIELD(analyzer) LV_PLAN_FIELD(if_not_exists))
};

struct CreatePointIndex {
  std::string name;
  std::string label;
  std::string property;
  bool if_not_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(if_not_exists))
};

struct CreateTextIndex {
  std::string name;
  std::string label;
  std::string property;
  bool if_not_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(if_not_exists))
};

struct DropIndex {
  std::string name;
  bool if_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(if_exists))
};

struct AnalyzeGraph {
  std::vector<std::string> labels;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(labels))
};

struct CreateConstraint {
  std::string name;
  std::string label;  // the relationship type when on_relationship
  std::string property;
  std::vector<std::string> extra_properties;
  // "UNIQUE", "NODE KEY", "TYPE <name>"; any other text is an existence constraint.
  std::string kind;
  bool on_relationship = false;
  bool if_not_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(label) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(extra_properties) LV_PLAN_FIELD(kind)
                         LV_PLAN_FIELD(on_relationship) LV_PLAN_FIELD(if_not_exists))
};

struct DropConstraint {
  std::string name;
  bool if_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(if_exists))
};

struct CreateEdgeIndex {
  std::string name;
  std::string edge_type;
  std::optional<std::string> property;
  std::vector<std::string> extra_properties;
  bool if_not_exists = false;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name) LV_PLAN_FIELD(edge_type) LV_PLAN_FIELD(property)
                     LV_PLAN_FIELD(extra_properties) LV_PLAN_FIELD(if_not_exists))
};

struct DropEdgeIndex {
  std::string name;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(name))
};

struct ShowIndexes {
  LV_PLAN_FIELDS()
};
struct ShowConstraints {
  LV_PLAN_FIELDS()
};
struct ShowFunctions {
  LV_PLAN_FIELDS()
};
struct ShowProcedures {
  LV_PLAN_FIELDS()
};
// With `terminate`: TERMINATE TRANSACTIONS of the ids the expressions give.
struct ShowTransactions {
  std::optional<std::vector<ast::Expr>> terminate;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(terminate))
};
struct ShowSettings {
  LV_PLAN_FIELDS()
};

// ---- Paths and subqueries ----

struct WeightedShortestPath {
  PlanBox input;
  std::string from;
  std::string to;
  std::vector<std::string> types;
  Direction direction = Direction::Outgoing;
  std::string weight;  // empty when the pattern names none
  std::optional<std::string> path_variable;
  std::optional<std::string> rel_variable;
  std::optional<std::string> cost_variable;
  // A condition every relationship of the path must meet, applied during the search.
  std::optional<ast::Expr> hop_predicate;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(from) LV_PLAN_FIELD(to) LV_PLAN_FIELD(types)
                     LV_PLAN_FIELD(direction) LV_PLAN_FIELD(weight) LV_PLAN_FIELD(path_variable)
                         LV_PLAN_FIELD(rel_variable) LV_PLAN_FIELD(cost_variable)
                             LV_PLAN_FIELD(hop_predicate))
};

struct ShortestPath {
  PlanBox input;
  std::string from;
  std::string to;
  std::vector<std::string> types;
  Direction direction = Direction::Outgoing;
  std::uint64_t min_hops = 1;
  std::uint64_t max_hops = 4294967295u;
  std::optional<std::string> path_variable;
  std::optional<std::string> rel_variable;
  bool all = false;     // described as AllShortestPaths
  bool groups = false;  // the k shortest groups rather than paths
  std::optional<std::uint64_t> k;
  // A condition every relationship of the path must meet, applied during the search.
  std::optional<ast::Expr> hop_predicate;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(from) LV_PLAN_FIELD(to) LV_PLAN_FIELD(types)
                     LV_PLAN_FIELD(direction) LV_PLAN_FIELD(min_hops) LV_PLAN_FIELD(max_hops)
                         LV_PLAN_FIELD(path_variable) LV_PLAN_FIELD(rel_variable) LV_PLAN_FIELD(all)
                             LV_PLAN_FIELD(groups) LV_PLAN_FIELD(k) LV_PLAN_FIELD(hop_predicate))
};

struct CallSubquery {
  PlanBox input;
  std::optional<std::vector<std::string>> imports;  // absent: no scope clause
  PlanBox body;
  std::vector<std::string> yields;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(imports) LV_PLAN_FIELD(body)
                     LV_PLAN_FIELD(yields))
};

struct CallInTransactions {
  PlanBox input;
  PlanBox body;
  std::optional<ast::Expr> batch_size;
  OnErrorMode on_error = OnErrorMode::Fail;
  std::optional<std::string> report_status;
  std::vector<std::string> yields;
  LV_PLAN_FIELDS(LV_PLAN_FIELD(input) LV_PLAN_FIELD(body) LV_PLAN_FIELD(batch_size)
                     LV_PLAN_FIELD(on_error) LV_PLAN_FIELD(report_status) LV_PLAN_FIELD(yields))
};

#undef LV_PLAN_FIELDS
#undef LV_PLAN_FIELD

// One plan node. Variants in the fixed order; the index is part of the contract.
struct LogicalPlan {
  enum class Kind : std::uint8_t {
    AllNodesScan,
    ScanFilterProject,
    ExpandAll,
    ExpandInto,
    ExpandBoth,
    DistinctExpand,
    Filter,
    Projection,
    Sort,
    Limit,
    Skip,
    EagerAggregation,
    Union,
    Unwind,
    ForEach,
    SeededRows,
    ContextSeed,
    LoadCsv,
    CreateNode,
    CreateRelationship,
    SetProperty,
    Remove,
    Delete,
    Merge,
    OptionalExpand,
    CartesianProduct,
    HashJoin,
    BindPath,
    BindVarLists,
    BindQppGroups,
    BindPathEndpoints,
    BindEdgeEndpoints,
    ProcedureCall,
    EmptyRow,
    NodeIndexScan,
    NodeIndexLookupJoin,
    NodeByIdRangeScan,
    EdgeTypeScan,
    NodeByIdSeek,
    NodeIndexRangeScan,
    VectorSearch,
    NodeTextIndexScan,
    NodePointIndexScan,
    CreateIndex,
    CreateVectorIndex,
    CreateFulltextIndex,
    CreatePointIndex,
    CreateTextIndex,
    DropIndex,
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
    WeightedShortestPath,
    ShortestPath,
    CallSubquery,
    CallInTransactions,
  };
  using Node = std::variant<
      AllNodesScan, ScanFilterProject, ExpandAll, ExpandInto, ExpandBoth, DistinctExpand, Filter,
      Projection, Sort, Limit, Skip, EagerAggregation, Union, Unwind, ForEach, SeededRows,
      ContextSeed, LoadCsv, CreateNode, CreateRelationship, SetProperty, Remove, Delete, Merge,
      OptionalExpand, CartesianProduct, HashJoin, BindPath, BindVarLists, BindQppGroups,
      BindPathEndpoints, BindEdgeEndpoints, ProcedureCall, EmptyRow, NodeIndexScan,
      NodeIndexLookupJoin, NodeByIdRangeScan, EdgeTypeScan, NodeByIdSeek, NodeIndexRangeScan,
      VectorSearch, NodeTextIndexScan, NodePointIndexScan, CreateIndex, CreateVectorIndex,
      CreateFulltextIndex, CreatePointIndex, CreateTextIndex, DropIndex, AnalyzeGraph,
      CreateConstraint, DropConstraint, CreateEdgeIndex, DropEdgeIndex, ShowIndexes,
      ShowConstraints, ShowFunctions, ShowProcedures, ShowTransactions, ShowSettings,
      WeightedShortestPath, ShortestPath, CallSubquery, CallInTransactions>;

  Node node;

  // Builds a node from one of its variants: LogicalPlan p = EmptyRow{};
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, LogicalPlan> &&
                                                    std::is_constructible_v<Node, T&&>>>
  LogicalPlan(T&& variant)
      : node(std::forward<T>(variant)) {}  // NOLINT(google-explicit-constructor)

  LogicalPlan(LogicalPlan&&) noexcept = default;
  LogicalPlan& operator=(LogicalPlan&& other) noexcept;
  LogicalPlan(const LogicalPlan&) = delete;
  LogicalPlan& operator=(const LogicalPlan&) = delete;
  // Releases the whole subtree without recursing, so plan height never threatens the stack.
  ~LogicalPlan();

  Kind kind() const { return static_cast<Kind>(node.index()); }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }

  // An independent deep copy of the whole subtree (expressions, rows and children included).
  LogicalPlan clone() const;

  // The child slots in visiting order: input; left, right; input, body; input, inner. Returns
  // how many were written to `out` (0, 1 or 2).
  int children(PlanBox* out[2]);
  int children(const PlanBox* out[2]) const;

  // A pass maps one node whose children are already rewritten to its replacement.
  using Pass = std::function<LogicalPlan(LogicalPlan)>;
  // Consumes `plan` and rebuilds it bottom-up: every node is handed to `pass` exactly once,
  // children first (the whole first child before the second), and the pass's result is final.
  // Nothing is copied. If the pass throws, everything held is released and the error passes on.
  static LogicalPlan rewrite_bottom_up(LogicalPlan plan, const Pass& pass);
  // The same walk for any function object with a const call operator; lets the pass inline. A
  // pass with `bool accepts(const LogicalPlan&) const` is handed only the nodes it accepts.
  template <typename P>
  static LogicalPlan rewrite_bottom_up_with(LogicalPlan plan, const P& pass);
};

namespace detail {
// One node of a bottom-up walk: the node (the root or the content of a child slot), its child
// slots and the next one to visit.
struct RewriteFrame {
  LogicalPlan* node;
  PlanBox* slots[2];
  int count;
  int next;
};
// The calling thread's spare frame stack, lent to one walk at a time (a nested walk finds it
// empty and uses its own), so repeated walks over high plans do not allocate.
std::vector<RewriteFrame> take_rewrite_stack();
void return_rewrite_stack(std::vector<RewriteFrame> stack);
}  // namespace detail

template <typename P>
LogicalPlan LogicalPlan::rewrite_bottom_up_with(LogicalPlan plan, const P& pass) {
  // Nodes are rewritten where they stand, so every child is final before its parent is handed
  // to the pass, and the pass's result replaces the node in place.
  struct Lease {
    std::vector<detail::RewriteFrame> stack = detail::take_rewrite_stack();
    ~Lease() { detail::return_rewrite_stack(std::move(stack)); }
  } lease;
  auto& stack = lease.stack;
  const auto push = [&stack](LogicalPlan* node) {
    detail::RewriteFrame f{node, {nullptr, nullptr}, 0, 0};
    f.count = node->children(f.slots);
    stack.push_back(f);
  };
  push(&plan);
  while (!stack.empty()) {
    detail::RewriteFrame& top = stack.back();
    if (top.next < top.count) {
      PlanBox* slot = top.slots[top.next++];
      if (*slot) push(slot->get());  // `top` is stale from here
      continue;
    }
    LogicalPlan* target = top.node;
    stack.pop_back();
    // A pass that names the nodes it can change leaves every other node where it stands.
    if constexpr (requires { pass.accepts(*target); }) {
      if (!pass.accepts(*target)) continue;
    }
    LogicalPlan result = pass(std::move(*target));
    // The moved-from node holds no children; rebuild it in place from the result.
    target->node = std::move(result.node);
  }
  return plan;
}

// Boxes a plan as a child.
inline PlanBox box(LogicalPlan plan) { return std::make_unique<LogicalPlan>(std::move(plan)); }

// The variant's name as plan descriptions show it ("Expand(All)", "AllShortestPaths" for a
// ShortestPath with `all` set).
std::string_view plan_variant_name(const LogicalPlan& plan);

// The plan's input child for every one-input variant, else null.
PlanBox* single_input(LogicalPlan& plan);

// True when the plan changes data or schema anywhere: a create, SET, REMOVE, DELETE or MERGE
// operator or a schema command. A procedure call does not count.
bool plan_has_write_operator(const LogicalPlan& plan);

// Number of levels of the plan, the root counting as one. The node chain of one CREATE counts
// as a single level: such chains are as long as the pattern list and every walk over them is
// iterative.
std::size_t plan_depth(const LogicalPlan& plan);

inline constexpr std::size_t kMaxPlanDepth = 10000;
// Throws the Semantic error "query plan is too deep (more than 10000 levels)" past the limit.
void check_plan_depth(const LogicalPlan& plan);

}  // namespace lumivale::cypher::planner
