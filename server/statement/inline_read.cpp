#include "server/statement/inline_read.h"

#include <algorithm>
#include <array>

#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/plan_cache.h"
#include "cypher/session/session.h"
#include "server/statement/autocommit.h"

namespace lumivale::server::statement {

namespace {

namespace ast = cypher::ast;
namespace planner = cypher::planner;

// Functions whose cost is constant or linear in one value they are given (never in the graph).
constexpr std::array<std::string_view, 20> kCheapFunctions = {
    "id",       "elementid", "labels",    "type",      "keys",    "properties", "coalesce",
    "tostring", "tointeger", "tofloat",   "toboolean", "abs",     "sign",       "toupper",
    "tolower",  "size",      "startnode", "endnode",   ast::kHasLabelFunction,
    ast::kNodeVisibleFunction};

bool cheap_expr(const ast::Expr& e);

bool cheap_box(const ast::ExprBox& e) { return e == nullptr || cheap_expr(*e); }

bool cheap_expr(const ast::Expr& e) {
  return std::visit(
      [](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Literal> || std::is_same_v<T, ast::Variable> ||
                      std::is_same_v<T, ast::Parameter>) {
          return true;
        } else if constexpr (std::is_same_v<T, ast::Property>) {
          return cheap_box(n.object);
        } else if constexpr (std::is_same_v<T, ast::BinaryOp>) {
          return cheap_box(n.left) && cheap_box(n.right);
        } else if constexpr (std::is_same_v<T, ast::UnaryOp>) {
          return cheap_box(n.operand);
        } else if constexpr (std::is_same_v<T, ast::Comparison>) {
          if (!cheap_box(n.first)) return false;
          return std::all_of(n.chain.begin(), n.chain.end(),
                             [](const auto& link) { return cheap_expr(link.second); });
        } else if constexpr (std::is_same_v<T, ast::BinaryChain>) {
          if (!cheap_box(n.first)) return false;
          return std::all_of(n.rest.begin(), n.rest.end(),
                             [](const auto& link) { return cheap_expr(link.second); });
        } else if constexpr (std::is_same_v<T, ast::FunctionCall>) {
          if (n.distinct) return false;
          if (std::find(kCheapFunctions.begin(), kCheapFunctions.end(), n.name) ==
              kCheapFunctions.end()) {
            return false;
          }
          return std::all_of(n.args.begin(), n.args.end(), cheap_expr);
        } else if constexpr (std::is_same_v<T, ast::ListLiteral>) {
          return std::all_of(n.elements.begin(), n.elements.end(), cheap_expr);
        } else if constexpr (std::is_same_v<T, ast::MapLiteral>) {
          return std::all_of(n.entries.begin(), n.entries.end(),
                             [](const auto& entry) { return cheap_expr(entry.second); });
        } else if constexpr (std::is_same_v<T, ast::Case>) {
          if (!cheap_box(n.operand) || !cheap_box(n.else_expr)) return false;
          return std::all_of(n.whens.begin(), n.whens.end(), [](const auto& when) {
            return cheap_expr(when.first) && cheap_expr(when.second);
          });
        } else if constexpr (std::is_same_v<T, ast::In>) {
          return cheap_box(n.element) && cheap_box(n.list);
        } else if constexpr (std::is_same_v<T, ast::IsNull> || std::is_same_v<T, ast::IsNotNull>) {
          return cheap_box(n.operand);
        } else if constexpr (std::is_same_v<T, ast::IsTyped>) {
          return cheap_box(n.expr);
        } else if constexpr (std::is_same_v<T, ast::StringOp>) {
          // A pattern compiles first, at a cost the text of the pattern decides.
          return n.op != ast::StringOperator::Regex && cheap_box(n.left) && cheap_box(n.right);
        } else if constexpr (std::is_same_v<T, ast::ListIndex>) {
          return cheap_box(n.subject) && cheap_box(n.index);
        } else if constexpr (std::is_same_v<T, ast::ListSlice>) {
          return cheap_box(n.subject) && cheap_box(n.from) && cheap_box(n.to);
        } else if constexpr (std::is_same_v<T, ast::MapProjection>) {
          if (!cheap_box(n.expr)) return false;
          return std::all_of(n.literal_entries.begin(), n.literal_entries.end(),
                             [](const auto& entry) { return cheap_expr(entry.second); });
        } else {
          // Subqueries, patterns, comprehensions, quantifiers and reduce iterate over what they
          // find or are given.
          return false;
        }
      },
      e.node);
}

bool cheap_items(const std::vector<ast::ProjectionItem>& items) {
  return std::all_of(items.begin(), items.end(),
                     [](const ast::ProjectionItem& item) { return cheap_expr(item.expr); });
}

// The value of an equality seek: one key, or a composite of plain components. The seek of an IN
// list may test every node of the label instead.
bool plain_seek_value(const ast::Expr& value) {
  if (const auto* call = std::get_if<ast::FunctionCall>(&value.node)) {
    if (call->name != ast::kCompositeKeyFunction) return false;
    return std::all_of(call->args.begin(), call->args.end(), cheap_expr);
  }
  return cheap_expr(value);
}

}  // namespace

bool is_cheap_read_plan(const planner::LogicalPlan& root) {
  const planner::LogicalPlan* node = &root;
  // A chain of one-input operators down to one leaf: no loop over the graph anywhere.
  for (;;) {
    const planner::LogicalPlan* input = nullptr;
    if (const auto* p = node->as<planner::Projection>()) {
      if (p->distinct || !cheap_items(p->columns)) return false;
      if (p->filter && !cheap_expr(*p->filter)) return false;
      input = p->input.get();
    } else if (const auto* f = node->as<planner::Filter>()) {
      if (!cheap_expr(f->predicate)) return false;
      input = f->input.get();
    } else if (const auto* l = node->as<planner::Limit>()) {
      if (!cheap_expr(l->count)) return false;
      input = l->input.get();
    } else if (const auto* s = node->as<planner::Skip>()) {
      if (!cheap_expr(s->count)) return false;
      input = s->input.get();
    } else if (node->as<planner::EmptyRow>()) {
      return true;
    } else if (const auto* seek = node->as<planner::NodeByIdSeek>()) {
      return cheap_expr(seek->id_expr);
    } else if (const auto* index = node->as<planner::NodeIndexScan>()) {
      return plain_seek_value(index->value);
    } else {
      return false;
    }
    if (input == nullptr) return false;
    node = input;
  }
}

bool is_cheap_read(const cypher::session::PreparedQuery& query) {
  return query.kind == cypher::session::QueryKind::Read &&
         query.mode == ast::StatementMode::Run && !query.admin && is_cheap_read_plan(query.plan);
}

std::shared_ptr<const cypher::session::PreparedQuery> cached_cheap_read(core::SharedGraph& graph,
                                                                        std::string_view text) {
  if (text.size() > kInlineTextBytes || cypher::session::should_bypass_plan_cache(text)) {
    return nullptr;
  }
  // The same key prepare_statement looks the plan up by.
  const std::shared_ptr<const cypher::session::ParameterizedQuery> normalized =
      normalize_literals(text);
  const std::string_view key = normalized ? std::string_view(normalized->text) : text;
  const std::uint64_t stamp =
      cypher::session::plan_stamp(core::UnregisteredReadView(graph)).value_or(0);
  std::shared_ptr<const cypher::session::PreparedQuery> plan =
      cypher::session::process_plan_cache().get(key, stamp);
  if (!plan || !is_cheap_read(*plan)) return nullptr;
  return plan;
}

}  // namespace lumivale::server::statement
