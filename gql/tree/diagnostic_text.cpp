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
          [&](const IntegerLit& n) { write_struct(w, "IntegerLit", "value", n.value, "span", n.span); },
          [&](const FloatLit& n) { write_struct(w, "FloatLit", "value", n.value, "span", n.span); },
          [&](const StringLit& n) { write_struct(w, "StringLit", "value", n.value, "span", n.span); },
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
      },
      v.node);
}

void write_diagnostic(DiagnosticWriter& w, const CaseArm& v) {
  write_struct(w, "CaseArm", "when", v.when, "then", v.then, "span", v.span);
}

void write_diagnostic(DiagnosticWriter& w, const QueryBody& v) {
  write_struct(w, "QueryBody", "span", v.span);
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

}  // namespace lumivale::gql
