// Grouped aggregations over a folded chain whose aggregates show only which values one position's
// nodes take (DISTINCT counts, sums and averages of a property, least and greatest values), where
// those values fall into few classes: per node, the classes reachable from it over the steps
// left, taken level by level backwards from the aggregated position as bit sets (an OR over each
// level's relationships, on the pool), and per group the OR over its starts. Never a set of nodes
// per group nor a row per path. A DISTINCT count of the node itself makes each of the position's
// nodes its own class (the count: the bits of the group's set); where the classes pass two words,
// the sets take as many words as they need, up to 4096 classes and a bound on the memory the
// levels' sets take together.
//
// Relationship uniqueness: the levels never take the relationship they arrived over again (per
// node the classes met over two relationships or more beside the union, so that one
// relationship's share can be taken out). A walk of at most four steps taking one relationship
// twice further apart passes over a self-loop, parallel relationships or a triangle; the levels
// are counted a second time without the relationships on those, and where a group's classes differ
// between the two counts, its starts are walked path by path for the classes in question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The aggregation's rows, with the values and group order the plain rows give; none where the
// shape does not fit (two to four steps, no OPTIONAL step, keys reading one node of the chain,
// every item a DISTINCT count, sum or average or a least or greatest value of an expression of one
// other node, or a DISTINCT count of that node; items reading several nodes are split by the
// node, each part so, and sums over the paths beside them are the folded chain's; or, turned, every
// item a DISTINCT count of that node and the keys' values the classes, where they are integers,
// strings, booleans or null), where a node's value there is not an integer, a string, a boolean or
// null, where there are more than 4096 classes or their sets would take more than the bound, where
// the starts' paths are few, or where a sum or average could round or pass 64 bits in another order
// of its values. The groups as folded_group_aggregation orders them (see there for `group_keys`).
// Throws what a Filter or key throws on a node it asks about.
std::optional<std::vector<frame::Row>> folded_class_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::string>* group_keys = nullptr);

// Whether the classes may answer on this thread; tests of the other forms turn it off to reach
// them.
bool& folded_group_classes_allowed();

// Whether the classes answer however few the starts (where walking their paths costs less, the
// per-group walk answers); tests set it to reach the classes on small graphs.
bool& folded_group_classes_always();

// Whether the turned form goes first where it fits; tests set it to reach it on small graphs.
bool& folded_group_classes_turned_first();

// Whether the wide sets keep each node's classes as lists of members however many they are
// expected to hold; tests set it to reach the lists where the sets are dense.
bool& folded_group_classes_lists_always();

// How many times this thread answered an aggregation by classes (counted in folded_chain_runs
// too), and how many groups it walked path by path, for tests telling which form answered.
std::uint64_t& folded_class_runs();
std::uint64_t& folded_class_checked_groups();

// How many of those runs were turned: keys reading one node, DISTINCT counts of another whose
// nodes are too many to be classes, each of those nodes a start and the keys' values the classes.
std::uint64_t& folded_class_turned_runs();

// How many of those runs split the items by the node they read (two nodes or more), each part
// answered by classes and the parts' rows joined by group.
std::uint64_t& folded_class_split_runs();

// How many of those runs had sums over the paths beside (count(*), counts, sums and averages, none
// DISTINCT), answered by the folded chain's weighed counts and joined to the classes' rows.
std::uint64_t& folded_class_path_sum_runs();

// How many of those runs took sets of more than two words (more than 128 classes: a node of its
// own class each, or many values).
std::uint64_t& folded_class_wide_runs();

// The fewest words the sets take (0: as the classes need); tests set it to reach the wide sets
// on small graphs.
std::size_t& folded_group_classes_least_words();

}  // namespace lumivale::cypher::operators
