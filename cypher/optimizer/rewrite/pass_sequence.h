// The optimizer's fixed order of rewrite passes and whole-plan steps, as one table: group A,
// the join-ordering step, group B, the distinct-expansion step, group C. Every pass is one
// bottom-up sweep; nothing repeats until a fixpoint.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// A rule maps one node (children already rewritten) to its replacement, reading only the context.
using RuleFn = planner::LogicalPlan (*)(planner::LogicalPlan, const RuleContext&);

// A set of plan kinds, one bit per kind (there are 64).
using KindMask = std::uint64_t;
constexpr KindMask kind_bit(planner::LogicalPlan::Kind kind) {
  return KindMask{1} << static_cast<unsigned>(kind);
}
inline constexpr KindMask kAllKinds = ~KindMask{0};

struct SequenceEntry {
  enum class Kind : std::uint8_t { Pass, WholePlanStep };
  std::string_view name;
  char group;  // 'A', 'B', 'C', or '-' for the steps between groups
  Kind kind;
  RuleFn apply;  // a Pass: the per-node rule; a step: the whole-plan rewrite
  // The kinds of node the rule may change; every other node is returned unchanged by the rule,
  // so the sweep leaves it in place without handing it over.
  KindMask roots = kAllKinds;
};

inline constexpr std::size_t kSequenceLength = 28;
// The 25 pass positions and the two steps, in running order.
const std::array<SequenceEntry, kSequenceLength>& pass_sequence();

// The rule of the first table entry called `name`, or null when no pass has that name.
RuleFn rule_named(std::string_view name);

// One bottom-up sweep of `rule` over the whole plan, handing it only nodes of the `roots` kinds.
planner::LogicalPlan run_pass(planner::LogicalPlan plan, RuleFn rule, const RuleContext& context,
                              KindMask roots = kAllKinds);

// Runs the whole sequence on a plan that writes nothing.
planner::LogicalPlan run_read_sequence(planner::LogicalPlan plan, const RuleContext& context);

// Runs the sequence on a plan that writes, on each read part within its own segment: the part
// below the lowest writes as a plan that reads, a part above a write around a stand-in for it,
// kept only where every read of the part still runs after the write's last row. A write under a
// union, a subquery call or a procedure leaves the plan as planned.
planner::LogicalPlan run_write_path(planner::LogicalPlan plan, const RuleContext& context);

}  // namespace lumivale::cypher::optimizer
