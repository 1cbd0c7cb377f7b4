#include "cypher/ast/expression_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace lumivale::cypher::ast {

// expression_text shares its walker with expr_to_text (expr_to_text.cpp).

std::string float_to_string(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in fixed notation: at most 17 significant digits plus up to 308
  // zeros before or after them.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, static_cast<std::size_t>(res.ptr - buf));
}

std::string item_column_name(const ast::ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (item.source_text) return *item.source_text;
  return expression_text(item.expr);
}

}  // namespace lumivale::cypher::ast
