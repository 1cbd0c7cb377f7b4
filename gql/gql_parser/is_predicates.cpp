// The IS predicates after the additive level, and the GQL type names they test for.
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// The normal form after NORMALIZED, consumed when it is one; always stored in upper case.
std::optional<std::string> read_normal_form(Parser& p) {
  if (!p.at(TokenKind::Ident) && !p.at(TokenKind::Keyword)) return std::nullopt;
  std::string form = upper_ascii(p.current().text());
  if (form != "NFC" && form != "NFD" && form != "NFKC" && form != "NFKD") return std::nullopt;
  p.advance();
  return form;
}

struct TypeWord {
  std::string_view word;
  SimpleType type;
};

constexpr TypeWord kTypeWords[] = {
    {"bool", SimpleType::Boolean},
    {"boolean", SimpleType::Boolean},
    {"string", SimpleType::String},
    {"varchar", SimpleType::String},
    {"int", SimpleType::Integer},
    {"integer", SimpleType::Integer},
    {"float", SimpleType::Float},
    {"number", SimpleType::Number},
    {"node", SimpleType::Node},
    {"vertex", SimpleType::Node},
    {"edge", SimpleType::Edge},
    {"relationship", SimpleType::Edge},
    {"path", SimpleType::Path},
    {"list", SimpleType::List},
    {"array", SimpleType::List},
    {"map", SimpleType::Map},
    {"date", SimpleType::Date},
    {"local_time", SimpleType::LocalTime},
    {"time", SimpleType::ZonedTime},
    {"zoned_time", SimpleType::ZonedTime},
    {"local_datetime", SimpleType::LocalDatetime},
    {"datetime", SimpleType::ZonedDatetime},
    {"zoned_datetime", SimpleType::ZonedDatetime},
    {"duration", SimpleType::Duration},
    {"nothing", SimpleType::Nothing},
};

SimpleType time_after(Parser& p, std::string_view prefix, SimpleType time, SimpleType datetime) {
  p.advance();
  if (p.at_keyword("time")) {
    p.advance();
    return time;
  }
  if (p.at_keyword("datetime")) {
    p.advance();
    return datetime;
  }
  p.fail_found("expected `TIME` or `DATETIME` after `" + std::string(prefix) + "`");
}

SimpleType read_type_name(Parser& p) {
  if (!p.at(TokenKind::Keyword)) p.fail_found("expected a GQL type name after `IS [NOT]`");
  std::string_view k = p.current().text();
  if (k == "any") {
    p.advance();
    if (p.at_keyword("node") || p.at_keyword("vertex")) {
      p.advance();
      return SimpleType::Node;
    }
    if (p.at_keyword("edge") || p.at_keyword("relationship")) {
      p.advance();
      return SimpleType::Edge;
    }
    return SimpleType::Any;
  }
  if (k == "local") return time_after(p, "LOCAL", SimpleType::LocalTime, SimpleType::LocalDatetime);
  if (k == "zoned") return time_after(p, "ZONED", SimpleType::ZonedTime, SimpleType::ZonedDatetime);
  if (k == "signed") {
    p.advance();
    p.expect_keyword("integer");
    return SimpleType::Integer;
  }
  for (const TypeWord& w : kTypeWords) {
    if (w.word == k) {
      p.advance();
      return w.type;
    }
  }
  p.fail_here("`" + std::string(k) + "` is not a recognised GQL type name in `IS [NOT] <type>`");
}

}  // namespace

TypePredicateKind parse_type_name(Parser& p) { return TypePredicateKind{read_type_name(p)}; }

Expr parse_is_predicates(Parser& p, Expr operand) {
  NestingLevels chain(p);
  while (p.at_keyword("is")) {
    chain.add();
    std::uint64_t start = operand.span().start;
    p.advance();
    bool negated = false;
    if (p.at_keyword("not")) {
      p.advance();
      negated = true;
    }
    if (p.at_keyword("null")) {
      p.advance();
      Span span{start, p.previous_end()};
      operand = Expr{expr::IsNull{Box<Expr>(std::move(operand)), negated, span}};
      continue;
    }
    TypePredicateKind kind;
    if (p.at_keyword("normalized")) {
      p.advance();
      kind.node = type_kind::Normalized{read_normal_form(p)};
    } else if (p.at_keyword("labeled")) {
      p.advance();
      kind.node = type_kind::Labeled{parse_label_expr(p)};
    } else {
      TypePredicateKind first = parse_type_name(p);
      if (p.at(TokenKind::Pipe)) {
        type_kind::Union members;
        members.members.push_back(std::move(first));
        while (p.at(TokenKind::Pipe)) {
          p.advance();
          members.members.push_back(parse_type_name(p));
        }
        kind.node = std::move(members);
      } else {
        kind = std::move(first);
      }
    }
    Span span{start, p.previous_end()};
    operand = Expr{expr::TypePredicate{Box<Expr>(std::move(operand)), std::move(kind), negated, span}};
  }
  return operand;
}

}  // namespace lumivale::gql
