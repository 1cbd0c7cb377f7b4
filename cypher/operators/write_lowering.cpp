#include "cypher/operators/write_lowering.h"

#include "cypher/operators/create_operators.h"
#include "cypher/operators/delete_operator.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/edge_type_scan.h"
#include "cypher/operators/foreach_operator.h"
#include "cypher/operators/merge_operator.h"
#include "cypher/operators/set_remove_operators.h"

namespace lumivale::cypher::operators {
namespace {

// Builds and drains its input on the first pull, then gives no rows.
class DrainingFalseFilter final : public PhysicalOperator {
 public:
  DrainingFalseFilter(const planner::LogicalPlan& input, PlanBuilder build)
      : input_(input), build_(build) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override {
    if (!drained_) {
      OperatorPtr input = build_(input_);
      drain_operator(*input, graph, layout);
      drained_ = true;
    }
    return std::nullopt;
  }

 private:
  const planner::LogicalPlan& input_;
  PlanBuilder build_;
  bool drained_ = false;
};

}  // namespace

OperatorPtr build_draining_false_filter(const planner::LogicalPlan& input, PlanBuilder build) {
  return std::make_unique<DrainingFalseFilter>(input, build);
}

OperatorPtr build_write_operator(const planner::LogicalPlan& plan, PlanBuilder build) {
  if (const auto* p = plan.as<planner::CreateNode>()) {
    return std::make_unique<CreateNodeOperator>(*p, build(*p->input));
  }
  if (const auto* p = plan.as<planner::CreateRelationship>()) {
    return std::make_unique<CreateRelationshipOperator>(*p, build(*p->input));
  }
  if (const auto* p = plan.as<planner::SetProperty>()) {
    return std::make_unique<SetPropertyOperator>(*p, build(*p->input));
  }
  if (const auto* p = plan.as<planner::Remove>()) {
    return std::make_unique<RemoveOperator>(*p, build(*p->input));
  }
  if (const auto* p = plan.as<planner::Delete>()) {
    return std::make_unique<DeleteOperator>(*p, build(*p->input));
  }
  if (const auto* p = plan.as<planner::Merge>()) {
    return std::make_unique<MergeOperator>(*p, build(*p->input));
  }
  if (const auto* p = plan.as<planner::EagerAggregation>()) {
    return make_eager_aggregation(*p);
  }
  if (const auto* p = plan.as<planner::EdgeTypeScan>()) {
    return std::make_unique<EdgeTypeScanOperator>(*p);
  }
  if (const auto* p = plan.as<planner::ForEach>()) {
    return std::make_unique<ForEachOperator>(*p, build(*p->input));
  }
  if (const auto* p = plan.as<planner::SeededRows>()) {
    return std::make_unique<SeededRowsOperator>(*p);
  }
  return nullptr;
}

}  // namespace lumivale::cypher::operators
