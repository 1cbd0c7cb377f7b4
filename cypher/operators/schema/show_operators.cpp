#include "cypher/operators/schema/show_operators.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_access.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/property_type.h"
#include "core/interner.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/running_statements.h"
#include "cypher/frame/slot_value.h"
#include "cypher/settings/settings.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cypher::operators::schema {
namespace {

constexpr std::array<CatalogueFunction, 123> kFunctions = {{
    {"abs", "Numeric"},
    {"ceil", "Numeric"},
    {"ceiling", "Numeric"},
    {"floor", "Numeric"},
    {"round", "Numeric"},
    {"sign", "Numeric"},
    {"rand", "Numeric"},
    {"sqrt", "Numeric"},
    {"exp", "Numeric"},
    {"log", "Numeric"},
    {"log10", "Numeric"},
    {"ln", "Numeric"},
    {"e", "Numeric"},
    {"pi", "Numeric"},
    {"sin", "Numeric"},
    {"cos", "Numeric"},
    {"tan", "Numeric"},
    {"asin", "Numeric"},
    {"acos", "Numeric"},
    {"atan", "Numeric"},
    {"atan2", "Numeric"},
    {"cot", "Numeric"},
    {"degrees", "Numeric"},
    {"radians", "Numeric"},
    {"haversin", "Numeric"},
    {"isNaN", "Numeric"},
    {"left", "String"},
    {"right", "String"},
    {"ltrim", "String"},
    {"rtrim", "String"},
    {"trim", "String"},
    {"btrim", "String"},
    {"replace", "String"},
    {"split", "String"},
    {"reverse", "String"},
    {"substring", "String"},
    {"toLower", "String"},
    {"toUpper", "String"},
    {"toString", "String"},
    {"toStringOrNull", "String"},
    {"char_length", "String"},
    {"character_length", "String"},
    {"normalize", "String"},
    {"string.join", "String"},
    {"string.indexOf", "String"},
    {"string.regexReplace", "String"},
    {"size", "List"},
    {"head", "List"},
    {"tail", "List"},
    {"last", "List"},
    {"range", "List"},
    {"keys", "List"},
    {"labels", "List"},
    {"nodes", "List"},
    {"relationships", "List"},
    {"reduce", "List"},
    {"isEmpty", "List"},
    {"coll.sort", "List"},
    {"coll.distinct", "List"},
    {"coll.flatten", "List"},
    {"coll.indexOf", "List"},
    {"coll.min", "List"},
    {"coll.max", "List"},
    {"coll.insert", "List"},
    {"coll.remove", "List"},
    {"toIntegerList", "List"},
    {"toFloatList", "List"},
    {"toStringList", "List"},
    {"toBooleanList", "List"},
    {"id", "Scalar"},
    {"elementId", "Scalar"},
    {"type", "Scalar"},
    {"properties", "Scalar"},
    {"coalesce", "Scalar"},
    {"nullIf", "Scalar"},
    {"timestamp", "Scalar"},
    {"randomUUID", "Scalar"},
    {"valueType", "Scalar"},
    {"startNode", "Scalar"},
    {"endNode", "Scalar"},
    {"toInteger", "Scalar"},
    {"toIntegerOrNull", "Scalar"},
    {"toFloat", "Scalar"},
    {"toFloatOrNull", "Scalar"},
    {"toBoolean", "Scalar"},
    {"toBooleanOrNull", "Scalar"},
    {"exists", "Scalar"},
    {"property_exists", "Scalar"},
    {"path_length", "Scalar"},
    {"date", "Temporal"},
    {"time", "Temporal"},
    {"datetime", "Temporal"},
    {"localtime", "Temporal"},
    {"localdatetime", "Temporal"},
    {"duration", "Temporal"},
    {"format", "Temporal"},
    {"duration.between", "Temporal"},
    {"duration_between", "Temporal"},
    {"datetime.fromepoch", "Temporal"},
    {"datetime.fromepochmillis", "Temporal"},
    {"point", "Spatial"},
    {"point.distance", "Spatial"},
    {"point.withinBBox", "Spatial"},
    {"vector", "Vector"},
    {"vector_distance", "Vector"},
    {"vector_norm", "Vector"},
    {"vector_dimension_count", "Vector"},
    {"vector.similarity.cosine", "Vector"},
    {"vector.similarity.euclidean", "Vector"},
    {"all", "Predicate"},
    {"any", "Predicate"},
    {"none", "Predicate"},
    {"single", "Predicate"},
    {"count", "Aggregating"},
    {"sum", "Aggregating"},
    {"avg", "Aggregating"},
    {"min", "Aggregating"},
    {"max", "Aggregating"},
    {"collect", "Aggregating"},
    {"stDev", "Aggregating"},
    {"stDevP", "Aggregating"},
    {"percentileCont", "Aggregating"},
    {"percentileDisc", "Aggregating"},
}};

constexpr std::array<CatalogueProcedure, 10> kProcedures = {{
    {"db.labels", "READ", "List all labels in the graph."},
    {"db.propertyKeys", "READ", "List all property keys in the graph."},
    {"db.relationshipTypes", "READ", "List all relationship types in the graph."},
    {"db.schema.visualization", "READ", "The schema meta-graph (nodes and relationships)."},
    {"db.awaitIndexes", "READ", "Wait for indexes to come online (no-op; synchronous)."},
    {"db.awaitIndex", "READ", "Wait for a named index to come online (no-op)."},
    {"db.ping", "READ", "Check connectivity to the database."},
    {"db.index.vector.queryNodes", "READ", "k-nearest-neighbour search on a vector index."},
    {"db.index.fulltext.queryNodes", "READ", "BM25 full-text search on a fulltext index."},
    {"dbms.components", "DBMS", "DBMS name, versions and edition."},
}};

constexpr std::string_view kEllipsisCall = "(\u2026)";

// Fills rows of a fixed column list: each value lands in its column's slot when the layout binds
// the column, and is dropped otherwise.
template <std::size_t N>
class RowFiller {
 public:
  RowFiller(const frame::FrameLayout& layout, const std::array<std::string_view, N>& columns)
      : width_(layout.size()) {
    for (std::size_t i = 0; i < N; ++i) slots_[i] = layout.slot_of(columns[i]);
  }

  frame::Row make(std::array<CypherValue, N> values) const {
    frame::Row row = frame::acquire_row(width_);
    for (std::size_t i = 0; i < N; ++i) {
      if (slots_[i]) row[*slots_[i]] = frame::slot_from_value(std::move(values[i]));
    }
    return row;
  }

 private:
  std::size_t width_;
  std::array<std::optional<std::size_t>, N> slots_;
};

CypherValue str(std::string_view s) { return CypherValue::string(std::string(s)); }

constexpr std::array<std::string_view, 5> kSchemaColumns = {"name", "type", "entityType",
                                                            "labelsOrTypes", "properties"};

// The interned name, "?" for an id outside the table.
std::string_view name_of(const core::Interner& interner, std::uint32_t id) {
  return interner.try_name(id).value_or("?");
}

std::string with_commas(std::string_view joined) {
  std::string out(joined);
  std::replace(out.begin(), out.end(), '\x1f', ',');
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A table of rows computed on the first pull and handed out one per pull.
class ShowOperator final : public BufferedOperator {
 public:
  using Builder = std::vector<frame::Row> (*)(const core::GraphAccess&, const frame::FrameLayout&);
  explicit ShowOperator(Builder build) : build_(build) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override {
    return build_(graph, layout);
  }

 private:
  Builder build_;
};

std::vector<frame::Row> index_rows(const core::GraphAccess& g, const frame::FrameLayout& layout) {
  const RowFiller filler(layout, kSchemaColumns);
  const core::Interner& interner = g.interner();
  std::vector<frame::Row> rows;
  auto add = [&](std::string_view name, std::string_view type, std::string_view entity,
                 std::string labels, std::string properties) {
    rows.push_back(
        filler.make({str(name), str(type), str(entity), CypherValue::string(std::move(labels)),
                     CypherValue::string(std::move(properties))}));
  };
  for (const auto& [pair, index] : g.indexes()->by_key()) {
    add(index->name, "RANGE", "NODE", std::string(name_of(interner, index->label_id)),
        with_commas(name_of(interner, index->key_id)));
  }
  for (const core::EdgeIndexInfo& e : g.edge_indexes()->list()) {
    const auto key = e.key_id ? interner.try_name(*e.key_id) : std::nullopt;
    add(e.name, e.key_id ? "RANGE" : "LOOKUP", "RELATIONSHIP",
        std::string(name_of(interner, e.type_id)), key ? with_commas(*key) : std::string("-"));
  }
  for (const core::VectorIndexInfo& v : g.vector_indexes()) {
    add(v.name, "VECTOR", "NODE", v.label, v.property);
  }
  for (const core::FulltextIndexInfo& f : g.fulltext_indexes()) {
    add(f.name, "FULLTEXT", "NODE", join(f.labels, ","), join(f.properties, ","));
  }
  for (const core::PointIndexInfo& p : g.point_indexes()) {
    add(p.name, "POINT", "NODE", p.label, p.property);
  }
  for (const core::TextIndexInfo& t : g.text_indexes()) {
    add(t.name, "TEXT", "NODE", t.label, t.property);
  }
  return rows;
}

std::string constraint_type_text(const core::Constraint& c) {
  switch (c.kind.tag) {
    case core::ConstraintKind::Tag::Unique:
      return "UNIQUE";
    case core::ConstraintKind::Tag::Exists:
      return "NOT NULL";
    case core::ConstraintKind::Tag::Type:
      return "PROPERTY_TYPE(" + std::string(core::property_type_name(c.kind.type)) + ")";
    case core::ConstraintKind::Tag::Key:
      return c.on_relationships ? "RELATIONSHIP KEY" : "NODE KEY";
  }
  return "NOT NULL";
}

std::vector<frame::Row> constraint_rows(const core::GraphAccess& g,
                                        const frame::FrameLayout& layout) {
  const RowFiller filler(layout, kSchemaColumns);
  const core::Interner& interner = g.interner();
  std::vector<frame::Row> rows;
  for (const core::Constraint& c : g.constraints()->constraints()) {
    std::string properties(name_of(interner, c.key));
    for (const std::uint32_t extra : c.extra_keys) {
      properties += ", ";
      properties += name_of(interner, extra);
    }
    rows.push_back(filler.make({str(c.name), CypherValue::string(constraint_type_text(c)),
                                str(c.on_relationships ? "RELATIONSHIP" : "NODE"),
                                str(name_of(interner, c.label_or_type)),
                                CypherValue::string(std::move(properties))}));
  }
  return rows;
}

template <class Record>
std::vector<const Record*> sorted_by_name(std::span<const Record> records) {
  std::vector<const Record*> sorted;
  sorted.reserve(records.size());
  for (const Record& r : records) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Record* a, const Record* b) { return a->name < b->name; });
  return sorted;
}

// A function's row texts. The catalogue is constant, so its sorted order and derived texts are
// made once per process.
struct FunctionRow {
  const CatalogueFunction* record;
  std::string description;
  std::string signature;
};

const std::vector<FunctionRow>& sorted_function_rows() {
  static const std::vector<FunctionRow> rows = [] {
    std::vector<FunctionRow> out;
    for (const CatalogueFunction* f : sorted_by_name(function_catalogue())) {
      std::string description(f->category);
      description += " function `";
      description += f->name;
      description += "`.";
      std::string signature(f->name);
      signature += kEllipsisCall;
      out.push_back({f, std::move(description), std::move(signature)});
    }
    return out;
  }();
  return rows;
}

std::vector<frame::Row> function_rows(const core::GraphAccess&, const frame::FrameLayout& layout) {
  const RowFiller filler(layout, std::array<std::string_view, 5>{"name", "category", "description",
                                                                 "signature", "aggregating"});
  std::vector<frame::Row> rows;
  rows.reserve(kFunctions.size());
  for (const FunctionRow& f : sorted_function_rows()) {
    rows.push_back(
        filler.make({str(f.record->name), str(f.record->category), str(f.description),
                     str(f.signature), CypherValue::boolean(f.record->category == "Aggregating")}));
  }
  return rows;
}

std::vector<frame::Row> procedure_rows(const core::GraphAccess&, const frame::FrameLayout& layout) {
  const RowFiller filler(
      layout, std::array<std::string_view, 4>{"name", "description", "signature", "mode"});
  std::vector<frame::Row> rows;
  for (const CatalogueProcedure* p : sorted_by_name(procedure_catalogue())) {
    std::string signature(p->name);
    signature += kEllipsisCall;
    rows.push_back(filler.make({str(p->name), str(p->description),
                                CypherValue::string(std::move(signature)), str(p->mode)}));
  }
  return rows;
}

std::vector<frame::Row> setting_rows(const core::GraphAccess&, const frame::FrameLayout& layout) {
  const RowFiller filler(layout, std::array<std::string_view, 5>{"name", "value", "isDynamic",
                                                                 "defaultValue", "description"});
  std::vector<frame::Row> rows;
  for (settings::SettingRecord& s : settings::all_settings()) {
    rows.push_back(filler.make(
        {CypherValue::string(std::move(s.name)), CypherValue::string(std::move(s.value)),
         CypherValue::boolean(s.is_dynamic), CypherValue::string(std::move(s.default_value)),
         CypherValue::string(std::move(s.description))}));
  }
  return rows;
}

std::vector<frame::Row> transaction_rows(const core::GraphAccess&,
                                         const frame::FrameLayout& layout) {
  const RowFiller filler(
      layout, std::array<std::string_view, 6>{"transactionId", "currentQuery", "username",
                                              "database", "status", "elapsedTimeMillis"});
  std::vector<frame::Row> rows;
  for (eval::RunningStatementRow& r : eval::visible_running_statements()) {
    rows.push_back(filler.make(
        {CypherValue::string(std::move(r.id)), CypherValue::string(std::move(r.query)),
         CypherValue::string(std::move(r.user)), CypherValue::string(std::move(r.database)),
         CypherValue::string(std::move(r.status)), CypherValue::integer(r.elapsed_ms)}));
  }
  return rows;
}

// TERMINATE TRANSACTIONS: one row per id named, in order. An id is a text, or each element of a
// list (texts as they are, other values as their display text); null names none.
class TerminateOperator final : public BufferedOperator {
 public:
  explicit TerminateOperator(const std::vector<ast::Expr>& ids) : ids_(ids) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override {
    const RowFiller filler(layout,
                           std::array<std::string_view, 3>{"transactionId", "username", "message"});
    const frame::Row empty = frame::acquire_row(layout.size());
    std::vector<std::string> named;
    auto id_text = [](CypherValue& v) {
      return v.is(ValueKind::String) ? std::move(v.as_string()) : values::fmt_value(v);
    };
    for (const ast::Expr& expr : ids_) {
      CypherValue value = eval::eval_expr(expr, empty, graph, layout);
      if (value.is(ValueKind::List)) {
        for (CypherValue& item : value.as_list()) named.push_back(id_text(item));
      } else if (!value.is_null()) {
        named.push_back(id_text(value));
      }
    }
    std::vector<frame::Row> rows;
    rows.reserve(named.size());
    for (const std::string& id : named) {
      eval::TerminateOutcome outcome = eval::terminate_running_statement(id);
      rows.push_back(filler.make({CypherValue::string(std::move(outcome.id)),
                                  CypherValue::string(std::move(outcome.user)),
                                  CypherValue::string(std::move(outcome.message))}));
    }
    return rows;
  }

 private:
  const std::vector<ast::Expr>& ids_;
};

}  // namespace

std::span<const CatalogueFunction> function_catalogue() { return kFunctions; }
std::span<const CatalogueProcedure> procedure_catalogue() { return kProcedures; }

OperatorPtr make_show_operator(const planner::LogicalPlan& plan) {
  using K = planner::LogicalPlan::Kind;
  switch (plan.kind()) {
    case K::ShowIndexes:
      return std::make_unique<ShowOperator>(index_rows);
    case K::ShowConstraints:
      return std::make_unique<ShowOperator>(constraint_rows);
    case K::ShowFunctions:
      return std::make_unique<ShowOperator>(function_rows);
    case K::ShowProcedures:
      return std::make_unique<ShowOperator>(procedure_rows);
    case K::ShowTransactions:
      if (const auto& ids = plan.as<planner::ShowTransactions>()->terminate) {
        return std::make_unique<TerminateOperator>(*ids);
      }
      return std::make_unique<ShowOperator>(transaction_rows);
    case K::ShowSettings:
      return std::make_unique<ShowOperator>(setting_rows);
    default:
      return nullptr;
  }
}

}  // namespace lumivale::cypher::operators::schema
