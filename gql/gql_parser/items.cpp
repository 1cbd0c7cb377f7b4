// The items of RETURN and WITH, ORDER BY, CALL ... YIELD and REMOVE.
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

std::optional<std::string> read_alias(Parser& p) {
  if (!p.at_keyword("as")) return std::nullopt;
  p.advance();
  return p.expect_name();
}

}  // namespace

YieldItem parse_yield_item(Parser& p) {
  std::uint64_t start = p.current().start;
  YieldItem item;
  item.field = p.expect_name();
  item.alias = read_alias(p);
  item.span = Span{start, p.previous_end()};
  return item;
}

ReturnItem parse_return_item(Parser& p) {
  std::uint64_t start = p.current().start;
  Expr expr = parse_expression(p);
  std::optional<std::string> alias = read_alias(p);
  return ReturnItem{std::move(expr), std::move(alias), Span{start, p.previous_end()}};
}

OrderItem parse_order_item(Parser& p) {
  std::uint64_t start = p.current().start;
  Expr expr = parse_expression(p);
  OrderDirection direction = OrderDirection::Asc;
  if (p.at_keyword("asc") || p.at_keyword("ascending")) {
    p.advance();
  } else if (p.at_keyword("desc") || p.at_keyword("descending")) {
    p.advance();
    direction = OrderDirection::Desc;
  }
  return OrderItem{std::move(expr), direction, Span{start, p.previous_end()}};
}

RemoveItem parse_remove_item(Parser& p) {
  std::uint64_t start = p.current().start;
  Expr target = parse_primary(p);
  if (!p.at(TokenKind::Colon)) {
    return RemoveItem{remove_item::Property{std::move(target), Span{start, p.previous_end()}}};
  }
  std::vector<std::string> labels;
  while (p.at(TokenKind::Colon)) {
    p.advance();
    labels.push_back(p.expect_name());
  }
  return RemoveItem{
      remove_item::Labels{std::move(target), std::move(labels), Span{start, p.previous_end()}}};
}

}  // namespace lumivale::gql
