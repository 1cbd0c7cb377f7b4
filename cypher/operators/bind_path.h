// Variables computed from values a row already holds once its pattern has been matched: a named
// path from its node and relationship variables, the list variables of repetitions planned one by
// one, the node groups of a quantified pattern, and the end nodes of a bound relationship.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The slots of a path's variables, resolved once per layout; a name without a slot has none.
struct PathSlots {
  std::size_t path = 0;
  std::vector<std::optional<std::size_t>> nodes;
  std::vector<std::optional<std::size_t>> rels;
};
PathSlots resolve_path_slots(const planner::BindPath& plan, const frame::FrameLayout& layout);

// Writes the path of `slots` into the row. A single hop between two bound nodes is stored inline;
// otherwise the path takes the row's node values, walks each relationship list (adding its middle
// nodes as references) and takes a list's last node from the row; an empty list adds no node.
// Values of unexpected kinds become null in the path. Never fails.
void bind_path_row(frame::Row& row, const PathSlots& slots);

// Binds every list variable of `vars` whose name has a slot to the list of its element
// variables' values (null for an element without a slot). Never fails.
void bind_var_lists_row(
    frame::Row& row,
    const std::vector<
        std::pair<std::optional<std::size_t>, std::vector<std::optional<std::size_t>>>>& vars);

struct QppGroupSlots {
  std::optional<std::size_t> start, rels, src, dst;
};
// From the start node and the relationships crossed, the node at the start (src) and at the end
// (dst) of each repetition; null in both without a start node or with a value that is not a
// relationship or a list of them. Never fails.
void bind_qpp_groups_row(frame::Row& row, const QppGroupSlots& slots);

// Each input row with variables bound from what it holds, changed in place as the rows stream.
class BindRowsOperator final : public PhysicalOperator {
 public:
  // Binds one row; resolves its slots from the layout on first use.
  using Binder = std::function<void(frame::Row&, const frame::FrameLayout&)>;
  BindRowsOperator(OperatorPtr input, Binder bind)
      : input_(std::move(input)), bind_(std::move(bind)) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  void set_limit_hint(std::uint64_t limit) override { input_->set_limit_hint(limit); }

 private:
  OperatorPtr input_;
  Binder bind_;
};

// The three routines above as operators over the plan nodes (which must outlive them).
OperatorPtr make_bind_path(OperatorPtr input, const planner::BindPath& plan);
OperatorPtr make_bind_var_lists(OperatorPtr input, const planner::BindVarLists& plan);
OperatorPtr make_bind_qpp_groups(OperatorPtr input, const planner::BindQppGroups& plan);

// The end nodes of a bound relationship: per input row one row per orientation the direction
// allows (a self-loop once), kept only where `from` and `to` are unbound or already hold those
// nodes. The input is drained first, so its errors come before the variable checks.
class BindEdgeEndpointsOperator final : public BufferedOperator {
 public:
  // The plan node must outlive the operator.
  explicit BindEdgeEndpointsOperator(const planner::BindEdgeEndpoints& plan) : plan_(plan) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  const planner::BindEdgeEndpoints& plan_;
};

// The end nodes of a bound relationship list: each input row whose list forms a chain in the
// plan's direction, with `from` and `to` bound to the chain's first and last node (rows already
// holding other nodes there are dropped). The input streams through the ordinary operators, so an
// optional match reseeds it as it does every other operator.
class BindPathEndpointsOperator final : public PhysicalOperator {
 public:
  // The plan node must outlive the operator.
  BindPathEndpointsOperator(OperatorPtr input, const planner::BindPathEndpoints& plan)
      : input_(std::move(input)), plan_(plan) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  OperatorPtr input_;
  const planner::BindPathEndpoints& plan_;
};

// A copy of the row with `from_id` in the from slot and `to_id` in the to slot, when each slot is
// unbound (null) or already holds that node; none otherwise.
std::optional<frame::Row> bind_edge_endpoints_row(const frame::Row& row, std::size_t from_slot,
                                                  std::size_t to_slot, std::uint64_t from_id,
                                                  std::uint64_t to_id);

}  // namespace lumivale::cypher::operators
