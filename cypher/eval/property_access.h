// Property reads on values that carry their properties or fields with them (maps and points,
// materialised nodes and relationships, temporal values, durations), and the LOAD CSV row context
// behind file() and linenumber().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/ast/generated_name.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::eval {

// value.key: null on null, the entry of a map, the stored property of a materialised node or
// relationship, the field of a temporal value or duration (null for an unknown name). Any other
// kind, references included, is the Type error "Type mismatch: expected a map, node,
// relationship, point or temporal value for property access, got " + type name.
CypherValue eval_property_access(const CypherValue& value, std::string_view key);

// One field of a duration ("hours", "minutesOfHour", ...), none for an unknown name.
std::optional<CypherValue> duration_field(const temporal::CypherDuration& d, std::string_view key);

// The generated variable whose slot holds a row's position in the LOAD CSV row context.
inline constexpr std::string_view kCsvContextVariable = "`csv_ctx_idx";
static_assert(ast::is_generated_name(kCsvContextVariable));

// Appends an entry to the running statement's LOAD CSV row context (this thread's outside any
// statement) and returns its position.
std::size_t push_csv_row_context(std::string_view source, std::uint64_t line);
// A copy of the entry at `position`, none beyond the end.
std::optional<std::pair<std::string, std::uint64_t>> csv_row_context(std::size_t position);
// Forgets the running statement's entries and this thread's (after a statement).
void clear_csv_row_context();

// The slot's integer when it holds a non-negative Integer; none otherwise (or beyond the row).
std::optional<std::int64_t> slot_non_negative_integer(const frame::Row& row, std::size_t slot);

}  // namespace lumivale::cypher::eval
