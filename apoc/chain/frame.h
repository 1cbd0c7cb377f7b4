// The procedure frame every procedure of the apoc.* chain runs in: once per input row, arguments
// evaluated against that row only when the procedure reaches them, each result row a copy of the
// input row with its columns stored in their YIELD variables. The first error ends the call and
// drops every row made so far (writes stay in the caller's transaction). Also the small value
// helpers the procedures share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/function_ref.h"
#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/row.h"
#include "cypher/operators/call/procedure_row.h"
#include "cypher/procedure/family_hooks.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::operators::ProcedureRow;

// The result rows of one input row, or a thrown CypherError.
using RowFunction = core::FunctionRef<std::vector<ProcedureRow>(const cypher::frame::Row& input)>;

// For each input row in order: the row function, then each of its rows bound in order. The
// first error propagates and the rows made so far are dropped. The time-out and memory limits
// are tested every 4,096 rows produced.
std::vector<cypher::frame::Row> run_per_row(const cypher::procedure::FamilyCall& call,
                                            RowFunction row_function);

// A copy of the input row with each column of `row` stored in the slot of its variable (the first
// YIELD item naming the column, else the column's own name); a column without a slot is dropped.
// Takes over `row`.
cypher::frame::Row bind_output_columns(const cypher::frame::Row& input, ProcedureRow row,
                                       const cypher::procedure::FamilyCall& call);

// One copy of the single result row bound to every input row, in input order (none without input
// rows): for procedures whose answer does not depend on the row. Takes over `row`.
std::vector<cypher::frame::Row> emit_row_per_input_row(const cypher::procedure::FamilyCall& call,
                                                       ProcedureRow row);

// The slot that receives `column`: the variable of the first YIELD item naming it, else the
// column's own name; none when the layout has no such variable.
std::optional<std::size_t> yield_slot_of(const cypher::procedure::FamilyCall& call,
                                         std::string_view column);

// Whether the call has argument `index` (from 0).
bool has_argument(const cypher::procedure::FamilyCall& call, std::size_t index);

// Argument `index` (from 0) evaluated against `row`; a missing one throws the Semantic error
// "<name as written> is missing argument <index + 1>". Evaluation errors propagate.
CypherValue eval_argument(const cypher::procedure::FamilyCall& call, std::size_t index,
                          const cypher::frame::Row& row);

// Argument `index` evaluated against `row`, none only when the call does not have it. Evaluation
// errors propagate: an argument that is there and fails is never taken for an absent one.
std::optional<CypherValue> eval_optional_argument(const cypher::procedure::FamilyCall& call,
                                                  std::size_t index, const cypher::frame::Row& row);

// A copy of every input row, for a procedure that declares no columns.
std::vector<cypher::frame::Row> pass_through_rows(const cypher::procedure::FamilyCall& call);

// The ids of the virtual nodes and relationships procedures build: one process-wide counter from
// 2^62, never reset. The scalar functions keep a counter of their own from 3 * 2^61.
std::atomic<std::uint64_t>& virtual_id_counter();

// A virtual node with a fresh id: labels from a List (Strings as they are, other elements as
// their text) or a String, properties from a Map through value_map_to_property_map.
CypherValue make_virtual_node(CypherValue labels, CypherValue properties);

// The entries of a Map that have a stored form, the others left out; nothing for another value.
core::PropertyMap value_map_to_property_map(CypherValue map);

// One NodeRef per id, in order.
CypherValue node_refs_from_ids(std::span<const std::uint64_t> ids);

// The ids of the relationships (full or references) among the values, in order.
std::vector<std::uint64_t> relationship_ids_from_values(std::span<const CypherValue> values);

// Sets the running statement's deadline to now plus the duration, unless it already ends
// earlier: a nested call never extends the statement's time. Returns the deadline in force
// (monotonic nanoseconds), none without an installed statement context.
std::optional<std::int64_t> set_query_deadline(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace lumivale::apoc
