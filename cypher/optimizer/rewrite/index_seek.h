// Seeks in node property indexes in place of filtered labelled scans: equality, composite
// equality and range. The matched predicate stays as a Filter above the seek, so the index only
// narrows the candidate rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/ast/expr.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::cypher::optimizer {

// (key, copy of value_side) when property_side is variable.key and value_side is a literal or a
// parameter.
std::optional<std::pair<std::string, ast::Expr>> match_indexable_comparison(
    const ast::Expr& property_side, const ast::Expr& value_side, std::string_view variable);

// The share of the label's nodes for which `n.property op value` holds (op Lt, Lte, Gt or Gte):
// counted in the pair's index where one exists (no analysis needed; the count stops past
// kRangeSeekMaxSelectivity, so a larger share comes back as some value above it), else estimated
// from the analysed statistics' histogram. None with neither, or for a value other than a literal
// boolean, number (not NaN) or string.
std::optional<double> range_selectivity(const core::GraphAccess& graph, const std::string& label,
                                        const std::string& property, ast::ComparisonOperator op,
                                        const ast::Expr& value);

// Past this share of a label's nodes the range seek reads more slowly than the label scan with
// its test: the seek hands ids out in key order, so each row reads its node far from the last
// (on 100,000 users the two met at 14 %; at 79 % the seek took 3.5 times as long).
inline constexpr double kRangeSeekMaxSelectivity = 0.14;
// Below this many nodes in the label what either plan reads stays in cache, where key order costs
// no more than storage order: the range seek stays whatever its share.
inline constexpr std::uint64_t kRangeSeekMinLabelNodes = 1000;

// Filter over a labelled AllNodesScan whose predicate an index in the hints answers becomes a
// Filter over NodeIndexScan or NodeIndexRangeScan (the range seek only while the label is small
// or range_selectivity does not show it keeping more than kRangeSeekMaxSelectivity of it);
// anything else is unchanged.
planner::LogicalPlan introduce_index_seek(planner::LogicalPlan node, const RuleContext& context);

}  // namespace lumivale::cypher::optimizer
