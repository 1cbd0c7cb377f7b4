#include "cypher/operators/aggregate/expand_engine.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/bytecode/program.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/checks/aggregation.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compute_aggregate.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/eval/eval_in_env.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/aggregate/expand_groups.h"
#include "cypher/operators/aggregate/expand_pushdown.h"
#include "cypher/operators/aggregate/expand_walk.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/expand_operators.h"

namespace lumivale::cypher::operators {
namespace {

// Item ids from here up would name the operands of binary items.
constexpr std::size_t kOperandIds = 1000;

// The recognised plan: the step, its direction and the Filters above it, the lowest first (the
// order in which the rows meet them).
struct StepShape {
  const planner::ExpandFields* expand = nullptr;
  core::Direction direction = core::kOutgoing;
  std::vector<const ast::Expr*> predicates;
};

std::optional<StepShape> step_shape(const planner::PlanBox& input) {
  StepShape shape;
  const planner::LogicalPlan* node = input.get();
  while (node != nullptr) {
    const auto* filter = node->as<planner::Filter>();
    if (filter == nullptr) break;
    shape.predicates.insert(shape.predicates.begin(), &filter->predicate);
    node = filter->input.get();
  }
  if (node == nullptr) return std::nullopt;
  if (const auto* p = node->as<planner::ExpandAll>()) {
    shape.expand = p, shape.direction = core::kOutgoing;
  } else if (const auto* p = node->as<planner::ExpandInto>()) {
    shape.expand = p, shape.direction = core::kIncoming;
  } else if (const auto* p = node->as<planner::ExpandBoth>()) {
    shape.expand = p, shape.direction = core::kBoth;
  }
  if (shape.expand == nullptr || shape.expand->range || !shape.expand->input) return std::nullopt;
  return shape;
}

std::optional<ExpandSource> variable_source(std::string_view name, const planner::ExpandFields& e) {
  if (name == e.to) return ExpandSource::End;
  if (name == e.from) return ExpandSource::Start;
  if (name == e.rel) return ExpandSource::Rel;
  return std::nullopt;
}

// v.p with v the step's start or end node.
std::optional<ExpandSpec> node_property_operand(const ast::FunctionCall& call,
                                                const planner::ExpandFields& e) {
  if (call.distinct || call.args.size() != 1) return std::nullopt;
  const auto* property = call.args[0].as<ast::Property>();
  if (property == nullptr) return std::nullopt;
  const auto* object = property->object->as<ast::Variable>();
  if (object == nullptr) return std::nullopt;
  const auto source = variable_source(object->name, e);
  if (!source || *source == ExpandSource::Rel) return std::nullopt;
  ExpandSpecKind kind = ExpandSpecKind::Value;
  if (call.name == "sum") kind = ExpandSpecKind::Sum;
  if (call.name == "avg") kind = ExpandSpecKind::Avg;
  return ExpandSpec{kind, &call, *source, &property->key};
}

// An operand of a binary item: sum, min or max of a property of the start or end node.
std::optional<ExpandSpec> recognise_operand_aggregate(const ast::Expr& expr,
                                                      const planner::ExpandFields& e) {
  const auto* call = expr.as<ast::FunctionCall>();
  if (call == nullptr || !checks::is_aggregate_function(call->name)) return std::nullopt;
  if (call->name != "sum" && call->name != "min" && call->name != "max") return std::nullopt;
  return node_property_operand(*call, e);
}

// A whole aggregate item: the counts, sums, averages, extremes and collections the step answers.
std::optional<ExpandSpec> recognise_item(const ast::Expr& expr, const planner::ExpandFields& e) {
  const auto* call = expr.as<ast::FunctionCall>();
  if (call == nullptr || !checks::is_aggregate_function(call->name)) return std::nullopt;
  const std::string& name = call->name;
  if (name == "count") {
    if (call->args.empty()) return ExpandSpec{ExpandSpecKind::CountExpansions};
    if (call->args.size() != 1) return std::nullopt;
    if (const auto* v = call->args[0].as<ast::Variable>()) {
      const auto source = variable_source(v->name, e);
      if (!source) return std::nullopt;
      // The step's variables are never null: counting one counts the expansions.
      if (!call->distinct) return ExpandSpec{ExpandSpecKind::CountExpansions};
      if (v->name == e.to) return ExpandSpec{ExpandSpecKind::CountDistinctEnd};
      return std::nullopt;
    }
    const auto* property = call->args[0].as<ast::Property>();
    if (property == nullptr || !call->distinct) return std::nullopt;
    const auto* object = property->object->as<ast::Variable>();
    if (object == nullptr || object->name != e.rel) return std::nullopt;
    return ExpandSpec{ExpandSpecKind::Value, call, ExpandSource::Rel, &property->key};
  }
  if (name == "sum" || name == "avg" || name == "min" || name == "max") {
    return node_property_operand(*call, e);
  }
  if (name == "collect") {
    if (call->distinct || call->args.size() != 1) return std::nullopt;
    if (const auto* v = call->args[0].as<ast::Variable>()) {
      const auto source = variable_source(v->name, e);
      if (!source || *source == ExpandSource::Rel) return std::nullopt;
      return ExpandSpec{ExpandSpecKind::Value, call, *source, nullptr};
    }
    return node_property_operand(*call, e);
  }
  return std::nullopt;
}

// The items as specs (a binary item gives two, its operands), none when one is not recognised.
std::optional<std::vector<ExpandItem>> recognise_items(
    const std::vector<ast::ProjectionItem>& aggregates, const planner::ExpandFields& e,
    std::vector<ExpandSpec>& specs) {
  if (aggregates.size() >= kOperandIds) return std::nullopt;
  std::vector<ExpandItem> items;
  for (const auto& item : aggregates) {
    ExpandItem out;
    out.first_spec = specs.size();
    if (const auto* b = item.expr.as<ast::BinaryOp>()) {
      using Op = ast::BinaryOperator;
      if (b->op != Op::Add && b->op != Op::Sub && b->op != Op::Mul && b->op != Op::Div) {
        return std::nullopt;
      }
      auto left = recognise_operand_aggregate(*b->left, e);
      auto right = left ? recognise_operand_aggregate(*b->right, e) : std::nullopt;
      if (!right) return std::nullopt;
      specs.push_back(*left);
      specs.push_back(*right);
      out.spec_count = 2;
      // The operands' finished values are combined by the ordinary operator, as the general
      // aggregation combines them.
      std::size_t counter = 0;
      eval::BindingMap unused;
      const eval::AggregateValue none = [](const ast::FunctionCall&) {
        return CypherValue::null();
      };
      out.combined = eval::substitute_aggregate_calls(item.expr, none, counter, unused);
    } else {
      auto spec = recognise_item(item.expr, e);
      if (!spec) return std::nullopt;
      specs.push_back(*spec);
    }
    items.push_back(std::move(out));
  }
  return items;
}

bool reads_any(const std::vector<ast::ProjectionItem>& items, const planner::ExpandFields& e) {
  for (const auto& item : items) {
    if (ast::expr_reads_variable(item.expr, e.to) || ast::expr_reads_variable(item.expr, e.rel)) {
      return true;
    }
  }
  return false;
}

// Whether the items read the variable `name` and nothing else the row binds, each time alike.
bool reads_only(const std::vector<ast::ProjectionItem>& items, const std::string& name) {
  ast::NameSet names;
  for (const auto& item : items) {
    if (checks::calls_nondeterministic_function(item.expr)) return false;
    ast::expr_dependencies(item.expr, names);
  }
  return names.size() == 1 && names.count(name) == 1;
}

// One Filter's predicate, compiled when the compiler takes it, kept when true only.
class RowPredicate {
 public:
  RowPredicate(const ast::Expr& expr, const frame::FrameLayout& layout) : expr_(expr) {
    if (auto compiled = bytecode::Program::compile(expr, layout)) program_ = std::move(*compiled);
  }
  bool keeps(const frame::Row& row, const core::GraphAccess& graph,
             const frame::FrameLayout& layout) const {
    if (program_) return program_->eval(row, graph);
    return eval::condition_truth(eval::eval_expr(expr_, row, graph, layout)).value_or(false);
  }

 private:
  const ast::Expr& expr_;
  std::optional<bytecode::Program> program_;
};

}  // namespace

std::optional<std::vector<frame::Row>> aggregate_expand(const planner::EagerAggregation& plan,
                                                        const core::GraphAccess& graph,
                                                        const frame::FrameLayout& layout) {
  // Everything that decides whether this route answers is settled before the input is pulled.
  if (!plan.input) return std::nullopt;
  const auto shape = step_shape(plan.input);
  if (!shape) return std::nullopt;
  const planner::ExpandFields& e = *shape->expand;
  std::vector<ExpandSpec> specs;
  auto items = recognise_items(plan.aggregations, e, specs);
  if (!items) return std::nullopt;
  const auto from_slot = layout.slot_of(e.from);
  if (!from_slot || !layout.slot_of(e.to) || !layout.slot_of(e.rel)) return std::nullopt;

  const bool snapshot = !plan_has_writes(*e.input);
  ExpandPushdown pushdown(shape->predicates, e, graph, snapshot);
  std::vector<RowPredicate> residual;
  for (const ast::Expr* predicate : pushdown.residual()) residual.emplace_back(*predicate, layout);
  // Keys that read neither the relationship nor the end node are the same for every expansion of
  // a row: evaluated once, at the row's first expansion the WHERE keeps.
  const bool keys_per_row = !plan.keys.empty() && !reads_any(plan.keys, e);
  // Keys that read only the end node, where nothing below the step writes, are the same for every
  // expansion reaching it: its group is kept by node id once the ends met outnumber a sixty-fourth
  // of the id range.
  const bool keys_per_end = snapshot && !keys_per_row && !plan.keys.empty() &&
                            reads_only(plan.keys, e.to);
  std::uint64_t end_reads_left = graph.next_node_id() / 64 + 1;
  std::vector<std::uint32_t> end_group;  // per end node: its group + 1 (0: not met yet)

  ExpandGroups groups(plan.keys, specs, graph, snapshot);
  ExpandWalk walk(e, shape->direction, layout, snapshot);
  // Relationship aggregates that read the property a taken test reads share its read.
  std::string_view shared_key;
  for (const ExpandSpec& spec : specs) {
    if (spec.source == ExpandSource::Rel && spec.property != nullptr) shared_key = *spec.property;
  }
  // Only the WHERE and keys evaluated per expansion read the relationship and end node bound in
  // the row; the aggregates take them from the candidate.
  const bool binds = !residual.empty() || (!plan.keys.empty() && !keys_per_row);
  OperatorPtr input = build_operator(*e.input);
  std::uint32_t pulled = 0;
  std::uint64_t examined = 0;
  const auto pull = [&]() {
    if ((++pulled & 4095) == 0) eval::check_query_limits();
    return input->next(graph, layout);
  };

  // Rows are taken in batches when nothing below the step writes (one at a time otherwise), their
  // candidates listed together, so that what a candidate a few places on will read is asked of the
  // memory while this one is tested. What a row of the batch raises (its input or its start node)
  // is raised only after the rows before it are done, as a row at a time would raise it.
  const std::size_t batch_rows = snapshot ? 64 : 1;
  constexpr std::size_t kAhead = 8;
  constexpr std::size_t kNoGroup = ~std::size_t{0};
  // Without keys every expansion goes to one group, made at the first one the WHERE keeps.
  std::size_t only_group = kNoGroup;
  std::vector<frame::Row> rows;
  std::vector<std::size_t> row_ends;  // the end of each row's candidates in `pairs`
  std::vector<core::AdjacentEdge> pairs;
  bool exhausted = false;
  while (!exhausted) {
    rows.clear();
    row_ends.clear();
    pairs.clear();
    std::exception_ptr deferred;
    try {
      while (rows.size() < batch_rows) {
        std::optional<frame::Row> row = pull();
        if (!row) {
          exhausted = true;
          break;
        }
        walk.load(graph, *row, pairs);
        rows.push_back(std::move(*row));
        row_ends.push_back(pairs.size());
      }
    } catch (...) {
      deferred = std::current_exception();
    }
    for (std::size_t i = 0; i < std::min(kAhead, pairs.size()); ++i) {
      pushdown.prefetch(pairs[i].neighbor_id);
      groups.prefetch(pairs[i].neighbor_id);
    }
    std::size_t at = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      frame::Row& row = rows[r];
      std::size_t row_group = only_group;
      for (; at < row_ends[r]; ++at) {
        if (at + kAhead < pairs.size()) {
          pushdown.prefetch(pairs[at + kAhead].neighbor_id);
          groups.prefetch(pairs[at + kAhead].neighbor_id);
        }
        const core::AdjacentEdge& pair = pairs[at];
        if ((++examined & 0xFFFF) == 0) eval::check_deadline();
        bool unknown = false;
        if (!pushdown.admits(graph, pair, unknown)) continue;
        if (binds) walk.bind(row, pair);
        if (unknown) {
          // A taken test answered null: the rest of its own Filter still runs for its errors,
          // and the candidate is rejected whatever it answers.
          for (std::size_t i = 0; i < pushdown.after_unknown(); ++i) {
            if (!residual[i].keeps(row, graph, layout)) break;
          }
          continue;
        }
        bool kept = true;
        for (const RowPredicate& predicate : residual) {
          if (!predicate.keeps(row, graph, layout)) {
            kept = false;
            break;
          }
        }
        if (!kept) continue;
        std::size_t group = row_group;
        const std::uint64_t end = pair.neighbor_id;
        if (group == kNoGroup && end < end_group.size() && end_group[end] != 0) {
          group = end_group[end] - 1;
        } else if (group == kNoGroup) {
          group = groups.group_entry(row, graph, layout);
          if (keys_per_row) row_group = group;
          if (plan.keys.empty()) only_group = row_group = group;
          if (keys_per_end && end_group.empty() && --end_reads_left == 0) {
            end_group.assign(graph.next_node_id(), 0);
          }
          if (end < end_group.size() && group < std::numeric_limits<std::uint32_t>::max()) {
            end_group[end] = static_cast<std::uint32_t>(group + 1);
          }
        }
        const CypherValue* shared =
            shared_key.empty() ? nullptr : pushdown.relationship_value(shared_key);
        groups.update(group, row, *from_slot, pair, graph, shared_key, shared);
      }
    }
    if (deferred) std::rethrow_exception(deferred);
  }
  return groups.finish(*items, plan, graph, layout);
}

}  // namespace lumivale::cypher::operators
