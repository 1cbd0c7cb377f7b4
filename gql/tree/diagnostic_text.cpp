#include "gql/tree/diagnostic_text.h"

#include <charconv>
#include <cstdio>

namespace lumivale::gql {

void DiagnosticWriter::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 4, ' ');
}

void DiagnosticWriter::begin_struct(std::string_view name) {
  out_ += name;
  frames_.push_back({Shape::Struct});
}

void DiagnosticWriter::field(std::string_view name) {
  Frame& f = frames_.back();
  if (f.count++ == 0) {
    out_ += multi_line_ ? " {" : " { ";
  } else {
    out_ += multi_line_ ? "," : ", ";
  }
  if (multi_line_) newline(frames_.size());
  out_ += name;
  out_ += ": ";
}

void DiagnosticWriter::end_struct() { end(); }

void DiagnosticWriter::begin_tuple(std::string_view name) {
  out_ += name;
  out_ += '(';
  frames_.push_back({Shape::Tuple});
}

void DiagnosticWriter::begin_list() {
  out_ += '[';
  frames_.push_back({Shape::List});
}

void DiagnosticWriter::item() {
  Frame& f = frames_.back();
  if (f.count++ > 0) out_ += multi_line_ ? "," : ", ";
  if (multi_line_) newline(frames_.size());
}

void DiagnosticWriter::end() {
  Frame f = frames_.back();
  frames_.pop_back();
  if (f.count > 0 && multi_line_) {
    out_ += ',';
    newline(frames_.size());
  }
  switch (f.shape) {
    case Shape::Struct:
      if (f.count > 0) out_ += multi_line_ ? "}" : " }";
      break;
    case Shape::Tuple:
      out_ += ')';
      break;
    case Shape::List:
      out_ += ']';
      break;
  }
}

void DiagnosticWriter::word(std::string_view word) { out_ += word; }

void DiagnosticWriter::text(std::string_view value) {
  out_ += '"';
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\0': out_ += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out_ += buf;
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
}

void DiagnosticWriter::number(std::int64_t value) { out_ += std::to_string(value); }
void DiagnosticWriter::number(std::uint64_t value) { out_ += std::to_string(value); }

void DiagnosticWriter::number(double value) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view digits(buf, ec == std::errc() ? static_cast<std::size_t>(ptr - buf) : 0);
  out_ += digits;
  if (digits.find_first_of(".en") == std::string_view::npos) out_ += ".0";
}

void DiagnosticWriter::boolean(bool value) { out_ += value ? "true" : "false"; }

namespace {

// One struct: `write_struct(w, "Name", "a", x.a, "b", x.b, ...)`.
inline void write_fields(DiagnosticWriter&) {}

template <class T, class... Rest>
void write_fields(DiagnosticWriter& w, std::string_view name, const T& value, const Rest&... rest) {
  w.field(name);
  write_diagnostic(w, value);
  write_fields(w, rest...);
}

template <class... Fields>
void write_struct(DiagnosticWriter& w, std::string_view name, const Fields&... fields) {
  w.begin_struct(name);
  write_fields(w, fields...);
  w.end_struct();
}

template <class T>
void write_wrapped(DiagnosticWriter& w, std::string_view name, const T& value) {
  w.begin_tuple(name);
  w.item();
  write_diagnostic(w, value);
  w.end();
}

template <class E, std::size_t N>
void write_enum(DiagnosticWriter& w, E value, const std::string_view (&names)[N]) {
  auto i = static_cast<std::size_t>(value);
  w.word(i < N ? names[i] : std::string_view("?"));
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void write_diagnostic(DiagnosticWriter& w, const Span& v) {
  write_struct(w, "Span", "start", v.start, "end", v.end);
}

void write_diagnostic(DiagnosticWriter& w, const LabelExpr& v) {
  std::visit(Overloaded{
                 [&](const label::Label& n) { write_struct(w, "Label", "name", n.name, "span", n.span); },
                 [&](const label::Wildcard& n) { write_struct(w, "Wildcard", "span", n.span); },
                 [&](const label::Conjunction& n) {
                   write_struct(w, "Conjunction", "operands", n.operands, "span", n.span);
                 },
                 [&](const label::Disjunction& n) {
                   write_struct(w, "Disjunction", "operands", n.operands, "span", n.span);
                 },
                 [&](const label::Negation& n) {
                   write_struct(w, "Negation", "operand", n.operand, "span", n.span);
                 },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, SimpleType v) {
  static constexpr std::string_view kNames[] = {
      "Boolean", "String",    "Integer",   "Float",         "Number",        "Node",
      "Edge",    "Path",      "List",      "Map",           "Date",          "LocalTime",
      "ZonedTime", "LocalDatetime", "ZonedDatetime", "Duration", "Any", "Nothing"};
  write_enum(w, v, kNames);
}

void write_diagnostic(DiagnosticWriter& w, const TypePredicateKind& v) {
  std::visit(Overloaded{
                 [&](SimpleType t) { write_diagnostic(w, t); },
                 [&](const type_kind::Labeled& n) { write_wrapped(w, "Labeled", n.expr); },
                 [&](const type_kind::Normalized& n) { write_wrapped(w, "Normalized", n.form); },
                 [&](const type_kind::Union& n) { write_wrapped(w, "Union", n.members); },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, BinaryOp v) {
  static constexpr std::string_view kNames[] = {"Or",  "Xor", "And", "Eq",  "Neq",
                                                "Lt",  "Lte", "Gt",  "Gte", "Add",
                                                "Sub", "Mul", "Div", "Mod", "Concat"};
  write_enum(w, v, kNames);
}

void write_diagnostic(DiagnosticWriter& w, UnaryOp v) {
  static constexpr std::string_view kNames[] = {"Neg", "Not"};
  write_enum(w, v, kNames);
}

void write_diagnostic(DiagnosticWriter& w, const Expr& v) {
  using namespace expr;
  std::visit(
      Overloaded{
          [&](const IntegerLit& n) {
            write_struct(w, "IntegerLit", "value", n.value, "span", n.span);
          },
          [&](const FloatLit& n) { write_struct(w, "FloatLit", "value", n.value, "span", n.span); },
          [&](const StringLit& n) {
            write_struct(w, "StringLit", "value", n.value, "span", n.span);
          },
          [&](const BoolLit& n) { write_struct(w, "BoolLit", "value", n.value, "span", n.span); },
          [&](const NullLit& n) { write_struct(w, "NullLit", "span", n.span); },
          [&](const Variable& n) { write_struct(w, "Variable", "name", n.name, "span", n.span); },
          [&](const Property& n) {
            write_struct(w, "Property", "base", n.base, "name", n.name, "span", n.span);
          },
          [&](const Parameter& n) { write_struct(w, "Parameter", "name", n.name, "span", n.span); },
          [&](const Binary& n) {
            write_struct(w, "Binary", "op", n.op, "lhs", n.lhs, "rhs", n.rhs, "span", n.span);
          },
          [&](const Unary& n) {
            write_struct(w, "Unary", "op", n.op, "operand", n.operand, "span", n.span);
          },
          [&](const Paren& n) { write_struct(w, "Paren", "inner", n.inner, "span", n.span); },
          [&](const FunctionCall& n) {
            write_struct(w, "FunctionCall", "name", n.name, "distinct", n.distinct, "args", n.args,
                         "span", n.span);
          },
          [&](const List& n) { write_struct(w, "List", "items", n.items, "span", n.span); },
          [&](const Map& n) { write_struct(w, "Map", "entries", n.entries, "span", n.span); },
          [&](const Case& n) {
            write_struct(w, "Case", "operand", n.operand, "arms", n.arms, "else_", n.else_, "span",
                         n.span);
          },
          [&](const Index& n) {
            write_struct(w, "Index", "base", n.base, "index", n.index, "span", n.span);
          },
          [&](const IsNull& n) {
            write_struct(w, "IsNull", "operand", n.operand, "negated", n.negated, "span", n.span);
          },
          [&](const ExistsSubquery& n) {
            write_struct(w, "ExistsSubquery", "body", n.body, "span", n.span);
          },
          [&](const TypePredicate& n) {
            write_struct(w, "TypePredicate", "operand", n.operand, "kind", n.kind, "negated",
                         n.negated, "span", n.span);
          },
          [&](const Chain& n) {
            write_struct(w, "Chain", "first", n.first, "rest", n.rest, "span", n.span);
          },
      },
      v.node);
}

void write_diagnostic(DiagnosticWriter& w, const ChainLink& v) {
  write_struct(w, "ChainLink", "op", v.op, "operand", v.operand);
}

void write_diagnostic(DiagnosticWriter& w, const CaseArm& v) {
  write_struct(w, "CaseArm", "when", v.when, "then", v.then, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const QueryBody& v) {
  write_struct(w, "QueryBody", "clauses", v.clauses, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, EdgeDirection v) {
  static constexpr std::string_view kNames[] = {"Outgoing", "Incoming", "Undirected"};
  write_enum(w, v, kNames);
}

void write_diagnostic(DiagnosticWriter& w, PathMode v) {
  static constexpr std::string_view kNames[] = {"Default", "Walk", "Trail", "Acyclic"};
  write_enum(w, v, kNames);
}

void write_diagnostic(DiagnosticWriter& w, const PathSelector& v) {
  using K = PathSelector::Kind;
  static constexpr std::string_view kNames[] = {"All",         "Any",         "AnyN",
                                                "Shortest",    "AnyShortest", "AllShortest",
                                                "ShortestN",   "ShortestGroups"};
  if (v.kind == K::AnyN || v.kind == K::ShortestN || v.kind == K::ShortestGroups) {
    write_wrapped(w, kNames[static_cast<std::size_t>(v.kind)], v.count);
  } else {
    write_enum(w, v.kind, kNames);
  }
}

void write_diagnostic(DiagnosticWriter& w, const PropertyMap& v) {
  write_struct(w, "PropertyMap", "entries", v.entries, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const EdgeQuantifier& v) {
  write_struct(w, "EdgeQuantifier", "min", v.min, "max", v.max, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const PathQuantifier& v) {
  write_struct(w, "PathQuantifier", "min", v.min, "max", v.max);
}

void write_diagnostic(DiagnosticWriter& w, const NodePattern& v) {
  write_struct(w, "NodePattern", "variable", v.variable, "label_expr", v.label_expr, "properties",
               v.properties, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const EdgePattern& v) {
  write_struct(w, "EdgePattern", "variable", v.variable, "label_expr", v.label_expr, "direction",
               v.direction, "quantifier", v.quantifier, "properties", v.properties, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const PathElement& v) {
  std::visit(Overloaded{
                 [&](const path_element::Step& n) {
                   write_struct(w, "Step", "edge", n.edge, "node", n.node, "span", n.span);
                 },
                 [&](const path_element::Group& n) {
                   write_struct(w, "Group", "sub", n.sub, "quantifier", n.quantifier, "span", n.span);
                 },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, const PathPattern& v) {
  write_struct(w, "PathPattern", "variable", v.variable, "start", v.start, "chain", v.chain,
               "inner_where", v.inner_where, "span", v.span);
}

// ---- Query bodies and clauses ----

void write_diagnostic(DiagnosticWriter& w, OrderDirection v) {
  static constexpr std::string_view kNames[] = {"Asc", "Desc"};
  write_enum(w, v, kNames);
}

void write_diagnostic(DiagnosticWriter& w, const ReturnItem& v) {
  write_struct(w, "ReturnItem", "expr", v.expr, "alias", v.alias, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const OrderItem& v) {
  write_struct(w, "OrderItem", "expr", v.expr, "direction", v.direction, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const YieldItem& v) {
  write_struct(w, "YieldItem", "field", v.field, "alias", v.alias, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const SetItem& v) {
  std::visit(Overloaded{
                 [&](const set_item::Property& n) {
                   write_struct(w, "Property", "target", n.target, "value", n.value, "span", n.span);
                 },
                 [&](const set_item::Merge& n) {
                   write_struct(w, "Merge", "target", n.target, "value", n.value, "span", n.span);
                 },
                 [&](const set_item::Labels& n) {
                   write_struct(w, "Labels", "target", n.target, "labels", n.labels, "span", n.span);
                 },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, const RemoveItem& v) {
  std::visit(Overloaded{
                 [&](const remove_item::Property& n) {
                   write_struct(w, "Property", "target", n.target, "span", n.span);
                 },
                 [&](const remove_item::Labels& n) {
                   write_struct(w, "Labels", "target", n.target, "labels", n.labels, "span", n.span);
                 },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, const MatchClause& v) {
  write_struct(w, "MatchClause", "optional", v.optional, "path_mode", v.path_mode, "path_selector",
               v.path_selector, "patterns", v.patterns, "where_clause", v.where_clause, "span",
               v.span);
}

void write_diagnostic(DiagnosticWriter& w, const WithClause& v) {
  write_struct(w, "WithClause", "distinct", v.distinct, "items", v.items, "where_clause",
               v.where_clause, "order_by", v.order_by, "skip", v.skip, "limit", v.limit, "span",
               v.span);
}

void write_diagnostic(DiagnosticWriter& w, const UnwindClause& v) {
  write_struct(w, "UnwindClause", "expr", v.expr, "alias", v.alias, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const ForClause& v) {
  write_struct(w, "ForClause", "variable", v.variable, "list", v.list, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const FilterClause& v) {
  write_struct(w, "FilterClause", "predicate", v.predicate, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const LetClause& v) {
  write_struct(w, "LetClause", "bindings", v.bindings, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const InsertClause& v) {
  write_struct(w, "InsertClause", "patterns", v.patterns, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const SetClause& v) {
  write_struct(w, "SetClause", "items", v.items, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const RemoveClause& v) {
  write_struct(w, "RemoveClause", "items", v.items, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const DeleteClause& v) {
  write_struct(w, "DeleteClause", "detach", v.detach, "targets", v.targets, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const CallClause& v) {
  write_struct(w, "CallClause", "name", v.name, "args", v.args, "yields", v.yields, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const CallSubqueryClause& v) {
  write_struct(w, "CallSubqueryClause", "imports", v.imports, "body", v.body, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const ReturnClause& v) {
  write_struct(w, "ReturnClause", "distinct", v.distinct, "items", v.items, "order_by", v.order_by,
               "skip", v.skip, "limit", v.limit, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const Clause& v) {
  static constexpr std::string_view kNames[] = {
      "Match",  "With", "Unwind", "For",    "Filter", "Let",          "Insert",
      "Set",    "Remove", "Delete", "Finish", "Call", "CallSubquery", "Return"};
  std::string_view name = kNames[v.node.index()];
  std::visit(Overloaded{
                 [&](const clause::Finish& n) { write_wrapped(w, name, n.span); },
                 [&](const auto& n) { write_wrapped(w, name, n); },
             },
             v.node);
}

// ---- Catalog statements and graph types ----

void write_diagnostic(DiagnosticWriter& w, const CatalogPath& v) {
  write_struct(w, "CatalogPath", "segments", v.segments, "absolute", v.absolute, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const DropCatalogObject& v) {
  write_struct(w, "DropCatalogObject", "path", v.path, "if_exists", v.if_exists, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const ValueType& v) {
  static constexpr std::string_view kNames[] = {
      "Boolean",       "Integer",  "Float", "String", "Date",  "LocalTime", "LocalDatetime",
      "ZonedTime", "ZonedDatetime", "Duration", "Any", "Union"};
  if (v.kind == ValueType::Kind::Union) {
    write_wrapped(w, "Union", v.members);
  } else {
    write_enum(w, v.kind, kNames);
  }
}

void write_diagnostic(DiagnosticWriter& w, const PropertyTypeSpec& v) {
  write_struct(w, "PropertyTypeSpec", "name", v.name, "value_type", v.value_type, "not_null",
               v.not_null, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const ElementTypeSpec& v) {
  write_struct(w, "ElementTypeSpec", "is_edge", v.is_edge, "alternate_form", v.alternate_form,
               "name", v.name, "labels", v.labels, "properties", v.properties, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const GraphTypeBody& v) {
  write_struct(w, "GraphTypeBody", "elements", v.elements, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const GraphTypeSpec& v) {
  std::visit(Overloaded{
                 [&](const graph_type::Any&) { w.word("Any"); },
                 [&](const graph_type::Named& n) { write_wrapped(w, "Named", n.path); },
                 [&](const graph_type::Body& n) { write_wrapped(w, "Body", n.body); },
                 [&](const graph_type::Like& n) { write_wrapped(w, "Like", n.path); },
                 [&](const graph_type::CopyOf& n) {
                   write_struct(w, "CopyOf", "source", n.source, "base", n.base, "span", n.span);
                 },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, const CreateGraphStatement& v) {
  write_struct(w, "CreateGraphStatement", "name", v.name, "if_not_exists", v.if_not_exists,
               "graph_type", v.graph_type, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const CreateIndexStatement& v) {
  write_struct(w, "CreateIndexStatement", "name", v.name, "variable", v.variable, "label", v.label,
               "property", v.property, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, ConstraintKind v) {
  static constexpr std::string_view kNames[] = {"Unique", "NotNull"};
  write_enum(w, v, kNames);
}

void write_diagnostic(DiagnosticWriter& w, const CreateConstraintStatement& v) {
  write_struct(w, "CreateConstraintStatement", "name", v.name, "variable", v.variable, "label",
               v.label, "property", v.property, "kind", v.kind, "span", v.span);
}

// ---- Programs and statements ----

void write_diagnostic(DiagnosticWriter& w, const NextYieldItem& v) {
  write_struct(w, "NextYieldItem", "name", v.name, "alias", v.alias);
}

void write_diagnostic(DiagnosticWriter& w, const StatementSeparator& v) {
  std::visit(Overloaded{
                 [&](const separator::Next&) { w.word("Next"); },
                 [&](const separator::Semicolon&) { w.word("Semicolon"); },
                 [&](const separator::NextYield& n) { write_wrapped(w, "NextYield", n.items); },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, const UnionBranch& v) {
  write_struct(w, "UnionBranch", "all", v.all, "body", v.body, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const CompositeQuery& v) {
  write_struct(w, "CompositeQuery", "body", v.body, "unions", v.unions, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const UseTarget& v) {
  std::visit(Overloaded{
                 [&](const use_target::Simple& n) { write_wrapped(w, "Simple", n.name); },
                 [&](const use_target::Dotted& n) {
                   write_struct(w, "Dotted", "components", n.components);
                 },
                 [&](const use_target::Invocation& n) {
                   write_struct(w, "Invocation", "components", n.components, "args", n.args);
                 },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, const UseStatement& v) {
  write_struct(w, "UseStatement", "name", v.name, "target", v.target, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const TransactionBlock& v) {
  write_struct(w, "TransactionBlock", "statements", v.statements, "read_only", v.read_only, "span",
               v.span);
}

void write_diagnostic(DiagnosticWriter& w, const Conditional& v) {
  write_struct(w, "Conditional", "condition", v.condition, "then_branch", v.then_branch,
               "else_branch", v.else_branch, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const GqlStatement& v) {
  static constexpr std::string_view kNames[] = {
      "Query",       "CreateGraph", "DropGraph",        "CreateGraphType", "DropGraphType",
      "CreateSchema", "DropSchema", "CreateIndex",      "DropIndex",       "CreateConstraint",
      "DropConstraint", "Use",      "TransactionBlock", "Conditional"};
  std::string_view name = kNames[v.node.index()];
  std::visit(Overloaded{
                 [&](const statement::DropGraph& n) {
                   write_wrapped(w, name, static_cast<const DropCatalogObject&>(n));
                 },
                 [&](const statement::DropGraphType& n) {
                   write_wrapped(w, name, static_cast<const DropCatalogObject&>(n));
                 },
                 [&](const statement::DropSchema& n) {
                   write_wrapped(w, name, static_cast<const DropCatalogObject&>(n));
                 },
                 [&](const statement::CreateGraphType& n) {
                   write_struct(w, name, "path", n.path, "spec", n.spec, "span", n.span);
                 },
                 [&](const statement::CreateSchema& n) {
                   write_struct(w, name, "path", n.path, "if_not_exists", n.if_not_exists, "span",
                                n.span);
                 },
                 [&](const statement::DropIndex& n) {
                   write_struct(w, name, "name", n.name, "span", n.span);
                 },
                 [&](const statement::DropConstraint& n) {
                   write_struct(w, name, "name", n.name, "span", n.span);
                 },
                 [&](const auto& n) { write_wrapped(w, name, n); },
             },
             v.node);
}

void write_diagnostic(DiagnosticWriter& w, const GqlProgram& v) {
  write_struct(w, "GqlProgram", "statements", v.statements, "separators", v.separators, "span",
               v.span);
}

}  // namespace lumivale::gql
