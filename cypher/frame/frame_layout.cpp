// Layout growth and the walk that gives slots to expression-bound names.
#include "cypher/frame/frame_layout.h"

#include <atomic>

#include "cypher/ast/query.h"

namespace lumivale::cypher::frame {

std::uint64_t FrameLayout::next_identity() noexcept {
  // 48 bits, so identity and slot share the hint's word; 2^48 layouts outlast any process.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) % ((std::uint64_t{1} << 48) - 1) + 1;
}

std::size_t FrameLayout::add_variable(std::string_view name, std::uint8_t kind) {
  if (std::optional<std::size_t> slot = slot_of(name)) return *slot;
  const std::size_t slot = names_.size();
  if (slot == 0) {
    names_.reserve(8);
    kinds_.reserve(8);
  }
  names_.emplace_back(name);
  kinds_.push_back(kind);
  if (!index_.empty()) {
    index_.emplace(std::string(name), slot);
  } else if (names_.size() > kWalkedNames) {
    index_.reserve(2 * names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
  }
  return slot;
}

FrameLayout FrameLayout::from_value_maps(const std::vector<NamedValueMap>& maps) {
  FrameLayout layout;
  for (const auto& map : maps) {
    for (const auto& entry : map) layout.add_variable(entry.first, kGenericBindingKind);
  }
  return layout;
}

namespace {

void visit(const ast::ExprBox& e, FrameLayout& layout) {
  if (e) collect_expr_variables(*e, layout);
}

}  // namespace

void collect_expr_variables(const ast::Expr& expr, FrameLayout& layout) {
  using K = ast::Expr::Kind;
  auto add = [&](const std::string& name) { layout.add_variable(name, kGenericBindingKind); };
  switch (expr.kind()) {
    case K::ListComprehension: {
      const auto& c = *expr.as<ast::ListComprehension>();
      add(c.variable);
      visit(c.list_expr, layout);
      visit(c.filter, layout);
      visit(c.map_expr, layout);
      return;
    }
    case K::QuantifierExpr: {
      const auto& q = *expr.as<ast::QuantifierExpr>();
      add(q.variable);
      visit(q.list_expr, layout);
      visit(q.predicate, layout);
      return;
    }
    case K::Reduce: {
      const auto& r = *expr.as<ast::Reduce>();
      add(r.accumulator);
      add(r.variable);
      visit(r.initial, layout);
      visit(r.list_expr, layout);
      visit(r.update_expr, layout);
      return;
    }
    case K::Property:
      visit(expr.as<ast::Property>()->object, layout);
      return;
    case K::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      visit(b.left, layout);
      visit(b.right, layout);
      return;
    }
    case K::BinaryChain: {
      const auto& c = *expr.as<ast::BinaryChain>();
      visit(c.first, layout);
      for (const auto& [op, operand] : c.rest) collect_expr_variables(operand, layout);
      return;
    }
    case K::In: {
      const auto& b = *expr.as<ast::In>();
      visit(b.element, layout);
      visit(b.list, layout);
      return;
    }
    case K::StringOp: {
      const auto& b = *expr.as<ast::StringOp>();
      visit(b.left, layout);
      visit(b.right, layout);
      return;
    }
    case K::ListIndex: {
      const auto& b = *expr.as<ast::ListIndex>();
      visit(b.subject, layout);
      visit(b.index, layout);
      return;
    }
    case K::UnaryOp:
      visit(expr.as<ast::UnaryOp>()->operand, layout);
      return;
    case K::IsNull:
      visit(expr.as<ast::IsNull>()->operand, layout);
      return;
    case K::IsNotNull:
      visit(expr.as<ast::IsNotNull>()->operand, layout);
      return;
    case K::IsTyped:
      visit(expr.as<ast::IsTyped>()->expr, layout);
      return;
    case K::Comparison: {
      const auto& c = *expr.as<ast::Comparison>();
      visit(c.first, layout);
      for (const auto& [op, operand] : c.chain) collect_expr_variables(operand, layout);
      return;
    }
    case K::FunctionCall:
      for (const auto& a : expr.as<ast::FunctionCall>()->args) collect_expr_variables(a, layout);
      return;
    case K::ListLiteral:
      for (const auto& a : expr.as<ast::ListLiteral>()->elements) {
        collect_expr_variables(a, layout);
      }
      return;
    case K::MapLiteral:
      for (const auto& [key, value] : expr.as<ast::MapLiteral>()->entries) {
        collect_expr_variables(value, layout);
      }
      return;
    case K::Case: {
      const auto& c = *expr.as<ast::Case>();
      visit(c.operand, layout);
      for (const auto& [when, then] : c.whens) {
        collect_expr_variables(when, layout);
        collect_expr_variables(then, layout);
      }
      visit(c.else_expr, layout);
      return;
    }
    case K::ListSlice: {
      const auto& s = *expr.as<ast::ListSlice>();
      visit(s.subject, layout);
      visit(s.from, layout);
      visit(s.to, layout);
      return;
    }
    case K::MapProjection: {
      const auto& m = *expr.as<ast::MapProjection>();
      visit(m.expr, layout);
      for (const auto& [key, value] : m.literal_entries) collect_expr_variables(value, layout);
      return;
    }
    case K::Literal:
    case K::Variable:
    case K::Parameter:
    case K::ExistentialSubquery:
    case K::FullExistentialSubquery:
    case K::PatternPredicate:
    case K::CountSubquery:
    case K::CollectSubquery:
    case K::PatternComprehension:
      return;
  }
}

}  // namespace lumivale::cypher::frame
