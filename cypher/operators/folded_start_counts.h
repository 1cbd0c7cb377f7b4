// Plain counts of a folded chain's keys' node beside aggregates another form answers: count(*)
// and count(e) of an expression reading only the node the keys read weigh each of its nodes by the
// number of paths through it (counted level by level, relationship repeats taken off), so that
// the form answering the other items walks only for those (a DISTINCT aggregate alone stops at
// the nodes already reached, where a plain count beside it asks for every path).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The rows of the aggregation over `plan`'s other items, as a form gives them (given the bytes of
// each group's key to fill, or none).
using FoldedForm = std::function<std::optional<std::vector<frame::Row>>(
    const planner::EagerAggregation& others, std::vector<std::string>* group_keys)>;

// Whether the plan has plain counts of the keys' node beside other items: every key reading one
// node of the chain (the same), at least one item count(*) or a count (not DISTINCT) of an
// expression reading only that node, at least one item of another kind; no OPTIONAL step.
// `others`, where given, gets the plan of the other items alone (its input left empty).
bool splits_start_counts(const planner::EagerAggregation& plan, const FoldedChain& chain,
                         planner::EagerAggregation* others = nullptr);

// The aggregation's rows: the other items by `form` over `others` (see splits_start_counts), the
// counts of the keys' node from the paths through each of its nodes, the groups in the form's
// order (`group_keys` as the form fills them). None where the plan does not split, the form does
// not answer, a leaf seeks one start twice, or a group the form gives has no paths counted.
// Throws what a Filter, key or argument throws on a node it asks about.
std::optional<std::vector<frame::Row>> with_start_counts(
    const planner::EagerAggregation& plan, const planner::EagerAggregation& others,
    const FoldedChain& chain, const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::vector<std::string>* group_keys, const FoldedForm& form);

// How many times this thread answered plain counts of the keys' node so, for tests telling which
// form answered.
std::uint64_t& folded_start_count_runs();

}  // namespace lumivale::cypher::operators
