// CREATE and DROP of graphs, graph types, schemas, indexes and constraints, and the
// graph-type bodies. A graph-type body is read element by element; when any part of it cannot be
// read, the whole body is skipped to its closing brace and kept by its span alone, so that
// graph types this parser does not understand still leave the program readable.
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

bool parse_if_not_exists(Parser& p) {
  if (!p.at_keyword("if")) return false;
  p.advance();
  p.expect_keyword("not");
  p.expect_keyword("exists");
  return true;
}

bool parse_if_exists(Parser& p) {
  if (!p.at_keyword("if")) return false;
  p.advance();
  p.expect_keyword("exists");
  return true;
}

struct LabelPattern {
  std::string variable;
  std::string label;
};

// FOR (v:Label)
LabelPattern parse_label_pattern(Parser& p) {
  LabelPattern pattern;
  p.expect_token(TokenKind::LParen, "expected `(` after `FOR`");
  pattern.variable = p.expect_name();
  p.expect_token(TokenKind::Colon, "expected `:` before label");
  pattern.label = p.expect_name();
  p.expect_token(TokenKind::RParen, "expected `)` to close FOR pattern");
  return pattern;
}

// REQUIRE v.prop: the variable is read and dropped.
std::string parse_property_ref(Parser& p) {
  p.expect_name();
  p.expect_token(TokenKind::Dot, "expected `.` before property");
  return p.expect_name();
}

// ON (v.prop): the variable is read and dropped.
std::string parse_on_property(Parser& p) {
  p.expect_token(TokenKind::LParen, "expected `(` after `ON`");
  p.expect_name();
  p.expect_token(TokenKind::Dot, "expected `.` before property");
  std::string property = p.expect_name();
  p.expect_token(TokenKind::RParen, "expected `)` to close ON pattern");
  return property;
}

bool starts_graph_type_spec(const Parser& p) {
  return p.at(TokenKind::LBrace) || p.at(TokenKind::Ident) || p.at(TokenKind::DelimitedIdent) ||
         p.at_keyword("any") || p.at_keyword("like");
}

CreateConstraintStatement read_create_constraint(Parser& p, std::uint64_t start) {
  p.advance();  // CONSTRAINT
  CreateConstraintStatement c;
  if (!p.at_keyword("for")) c.name = p.expect_name();
  p.expect_keyword("for");
  LabelPattern pattern = parse_label_pattern(p);
  c.variable = std::move(pattern.variable);
  c.label = std::move(pattern.label);
  p.expect_keyword("require");
  c.property = parse_property_ref(p);
  p.expect_keyword("is");
  if (p.at_keyword("unique")) {
    p.advance();
    c.kind = ConstraintKind::Unique;
  } else if (p.at_keyword("not")) {
    p.advance();
    p.expect_keyword("null");
    c.kind = ConstraintKind::NotNull;
  } else {
    p.fail_found("expected `UNIQUE` or `NOT NULL`");
  }
  c.span = Span{start, p.previous_end()};
  return c;
}

CreateIndexStatement read_create_index(Parser& p, std::uint64_t start) {
  p.advance();  // INDEX
  CreateIndexStatement c;
  if (!p.at_keyword("for")) c.name = p.expect_name();
  p.expect_keyword("for");
  LabelPattern pattern = parse_label_pattern(p);
  c.variable = std::move(pattern.variable);
  c.label = std::move(pattern.label);
  p.expect_keyword("on");
  c.property = parse_on_property(p);
  c.span = Span{start, p.previous_end()};
  return c;
}

CreateGraphStatement read_create_graph(Parser& p, std::uint64_t start) {
  p.advance();  // GRAPH
  CreateGraphStatement c;
  c.if_not_exists = parse_if_not_exists(p);
  if (!c.if_not_exists &&
      (p.at_keyword("like") || p.at_keyword("any") || p.at(TokenKind::LBrace))) {
    c.name.span = Span{p.current().start, p.current().start};
    c.graph_type = parse_graph_type_spec(p);
  } else {
    c.name = parse_catalog_path(p);
    if (!c.if_not_exists && starts_graph_type_spec(p)) c.graph_type = parse_graph_type_spec(p);
  }
  c.span = Span{start, p.previous_end()};
  return c;
}

// ---- Graph-type bodies: element readers that answer false instead of failing ----

bool at_name(const Parser& p) {
  return p.at(TokenKind::Ident) || p.at(TokenKind::DelimitedIdent) || p.at(TokenKind::Keyword);
}

// `:A & B`, or no labels.
bool read_element_labels(Parser& p, std::vector<std::string>& labels) {
  if (!p.at(TokenKind::Colon)) return true;
  p.advance();
  if (!at_name(p)) return false;
  labels.push_back(p.expect_name());
  while (p.at(TokenKind::Amp)) {
    p.advance();
    if (!at_name(p)) return false;
    labels.push_back(p.expect_name());
  }
  return true;
}

// One value type; LOCAL, ZONED and SIGNED are consumed even when no type follows them.
std::optional<ValueType::Kind> read_value_type(Parser& p) {
  using K = ValueType::Kind;
  if (!p.at(TokenKind::Keyword)) return std::nullopt;
  std::string_view k = p.current().text();
  auto take = [&p](K kind) {
    p.advance();
    return std::optional<K>(kind);
  };
  if (k == "bool" || k == "boolean") return take(K::Boolean);
  if (k == "int" || k == "integer") return take(K::Integer);
  if (k == "float") return take(K::Float);
  if (k == "string" || k == "varchar") return take(K::String);
  if (k == "date") return take(K::Date);
  if (k == "local_time") return take(K::LocalTime);
  if (k == "local_datetime") return take(K::LocalDatetime);
  if (k == "time" || k == "zoned_time") return take(K::ZonedTime);
  if (k == "datetime" || k == "zoned_datetime") return take(K::ZonedDatetime);
  if (k == "duration") return take(K::Duration);
  if (k == "any") return take(K::Any);
  if (k == "signed") {
    p.advance();
    if (p.at_keyword("integer")) return take(K::Integer);
    return std::nullopt;
  }
  if (k == "local" || k == "zoned") {
    bool local = k == "local";
    p.advance();
    if (p.at_keyword("time")) return take(local ? K::LocalTime : K::ZonedTime);
    if (p.at_keyword("datetime")) return take(local ? K::LocalDatetime : K::ZonedDatetime);
    return std::nullopt;
  }
  return std::nullopt;
}

// `{ name TYPE [| TYPE...] [NOT NULL], ... }`, or no properties when no brace follows.
bool read_property_types(Parser& p, std::vector<PropertyTypeSpec>& properties) {
  if (!p.at(TokenKind::LBrace)) return true;
  p.advance();
  if (p.at(TokenKind::RBrace)) {
    p.advance();
    return true;
  }
  for (;;) {
    PropertyTypeSpec property;
    std::uint64_t start = p.current().start;
    if (!at_name(p)) return false;
    property.name = p.expect_name();
    if (p.at(TokenKind::Colon) || p.at(TokenKind::DoubleColon)) p.advance();
    std::optional<ValueType::Kind> first = read_value_type(p);
    if (!first) return false;
    std::vector<ValueType> types{ValueType{*first, {}}};
    while (p.at(TokenKind::Pipe)) {
      std::size_t bar = p.index();
      p.advance();
      std::optional<ValueType::Kind> more = read_value_type(p);
      if (!more) {
        p.restore(bar);
        break;
      }
      types.push_back(ValueType{*more, {}});
    }
    if (types.size() == 1) {
      property.value_type = std::move(types.front());
    } else {
      property.value_type = ValueType{ValueType::Kind::Union, std::move(types)};
    }
    if (p.at_keyword("not") && Parser::is_keyword(p.next(), "null")) {
      p.advance();
      p.advance();
      property.not_null = true;
    }
    property.span = Span{start, p.previous_end()};
    properties.push_back(std::move(property));
    if (p.at(TokenKind::Comma)) {
      p.advance();
      continue;
    }
    if (!p.at(TokenKind::RBrace)) return false;
    p.advance();
    return true;
  }
}

bool read_element(Parser& p, ElementTypeSpec& element) {
  if (p.at_keyword("any")) p.advance();
  std::uint64_t start = p.current().start;
  if (p.at_keyword("node") || p.at_keyword("vertex") || p.at_keyword("edge") ||
      p.at_keyword("relationship")) {
    element.is_edge = p.at_keyword("edge") || p.at_keyword("relationship");
    element.alternate_form = p.at_keyword("relationship");
    p.advance();
    if (p.at(TokenKind::Ident)) element.name = p.expect_name();
    if (!read_element_labels(p, element.labels)) return false;
    if (!read_property_types(p, element.properties)) return false;
  } else if (p.at(TokenKind::LParen)) {
    element.alternate_form = true;
    p.advance();
    if (p.at(TokenKind::Ident)) element.name = p.expect_name();
    if (!read_element_labels(p, element.labels)) return false;
    if (!p.at(TokenKind::RParen) && !p.at(TokenKind::LBrace)) return false;
    if (!read_property_types(p, element.properties)) return false;
    if (!p.at(TokenKind::RParen)) return false;
    p.advance();
    // An edge written as a pattern, `(a)-[:T]->(b)`, is not read.
    TokenKind after = p.current_kind();
    if (after == TokenKind::Minus || after == TokenKind::Lt || after == TokenKind::Arrow ||
        after == TokenKind::LeftArrow) {
      return false;
    }
  } else {
    return false;
  }
  element.span = Span{start, p.previous_end()};
  return true;
}

// The elements up to and including the closing brace, or false when something is unreadable.
bool read_elements(Parser& p, std::vector<ElementTypeSpec>& elements) {
  for (;;) {
    ElementTypeSpec element;
    if (!read_element(p, element)) return false;
    elements.push_back(std::move(element));
    if (p.at(TokenKind::Comma)) {
      p.advance();
      continue;
    }
    if (!p.at(TokenKind::RBrace)) return false;
    p.advance();
    return true;
  }
}

}  // namespace

CatalogPath parse_catalog_path(Parser& p) {
  CatalogPath path;
  std::uint64_t start = p.current().start;
  if (p.at(TokenKind::Slash)) {
    p.advance();
    path.absolute = true;
  }
  path.segments.push_back(parse_path_segment_name(p));
  while (p.at(TokenKind::Slash)) {
    p.advance();
    path.segments.push_back(parse_path_segment_name(p));
  }
  path.span = Span{start, p.previous_end()};
  return path;
}

GraphTypeBody parse_graph_type_body(Parser& p) {
  GraphTypeBody body;
  std::uint64_t start = p.current().start;
  p.expect_token(TokenKind::LBrace, "expected `{` to open graph-type body");
  const std::size_t restart = p.index();
  std::vector<ElementTypeSpec> elements;
  if (p.at(TokenKind::RBrace)) {
    p.advance();
    body.elements = std::move(elements);
  } else if (read_elements(p, elements)) {
    body.elements = std::move(elements);
  } else {
    p.restore(restart);
    std::size_t depth = 1;
    for (;;) {
      if (p.at(TokenKind::Eof)) {
        p.fail_here("unterminated graph-type body \u2014 expected `}`", GqlErrorKind::Incomplete);
      }
      if (p.at(TokenKind::LBrace)) {
        ++depth;
      } else if (p.at(TokenKind::RBrace) && --depth == 0) {
        p.advance();
        break;
      }
      p.advance();
    }
  }
  body.span = Span{start, p.previous_end()};
  return body;
}

GraphTypeSpec parse_graph_type_spec(Parser& p) {
  std::uint64_t start = p.current().start;
  GraphTypeSpec spec;
  if (p.at(TokenKind::LBrace)) {
    spec.node = graph_type::Body{parse_graph_type_body(p)};
  } else if (p.at_keyword("any")) {
    p.advance();
    spec.node = graph_type::Any{};
  } else if (p.at_keyword("like")) {
    p.advance();
    spec.node = graph_type::Like{parse_catalog_path(p)};
  } else {
    spec.node = graph_type::Named{parse_catalog_path(p)};
  }
  if (p.at_keyword("as")) {
    p.advance();
    p.expect_keyword("copy");
    p.expect_keyword("of");
    CatalogPath source = parse_catalog_path(p);
    Box<GraphTypeSpec> base(std::move(spec));
    GraphTypeSpec copy;
    copy.node = graph_type::CopyOf{std::move(source), std::move(base), Span{start, p.previous_end()}};
    return copy;
  }
  return spec;
}

GqlStatement parse_create_statement(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("create");
  if (p.at_keyword("constraint")) return GqlStatement{read_create_constraint(p, start)};
  if (p.at_keyword("index")) return GqlStatement{read_create_index(p, start)};
  if (p.at_keyword("schema")) {
    p.advance();
    statement::CreateSchema c;
    c.if_not_exists = parse_if_not_exists(p);
    c.path = parse_catalog_path(p);
    c.span = Span{start, p.previous_end()};
    return GqlStatement{std::move(c)};
  }
  if (p.at_keyword("graph") && Parser::is_keyword(p.next(), "type")) {
    p.advance();
    p.advance();
    statement::CreateGraphType c;
    c.path = parse_catalog_path(p);
    c.spec = parse_graph_type_spec(p);
    c.span = Span{start, p.previous_end()};
    return GqlStatement{std::move(c)};
  }
  if (p.at_keyword("graph")) return GqlStatement{read_create_graph(p, start)};
  p.fail_found("expected `GRAPH`, `INDEX`, or `CONSTRAINT` after `CREATE`");
}

GqlStatement parse_drop_statement(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("drop");
  auto object = [&p, start](bool if_exists) {
    DropCatalogObject d;
    d.if_exists = if_exists;
    d.path = parse_catalog_path(p);
    d.span = Span{start, p.previous_end()};
    return d;
  };
  if (p.at_keyword("schema")) {
    p.advance();
    bool if_exists = parse_if_exists(p);
    return GqlStatement{statement::DropSchema{object(if_exists)}};
  }
  if (p.at_keyword("graph")) {
    p.advance();
    if (p.at_keyword("type")) {
      p.advance();
      bool if_exists = parse_if_exists(p);
      return GqlStatement{statement::DropGraphType{object(if_exists)}};
    }
    bool if_exists = parse_if_exists(p);
    return GqlStatement{statement::DropGraph{object(if_exists)}};
  }
  if (p.at_keyword("index") || p.at_keyword("constraint")) {
    bool index = p.at_keyword("index");
    p.advance();
    std::string name = p.expect_name();
    Span span{start, p.previous_end()};
    if (index) return GqlStatement{statement::DropIndex{std::move(name), span}};
    return GqlStatement{statement::DropConstraint{std::move(name), span}};
  }
  p.fail_found("expected `GRAPH`, `INDEX`, or `CONSTRAINT` after `DROP`");
}

}  // namespace lumivale::gql
