// What the procedures that run Cypher text share: their parameter maps, the result map of one row
// of a nested statement, and the nested run itself under the calling procedure's effect.
#pragma once

#include <optional>
#include <string_view>

#include "apoc/chain/dispatch.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/plan_execution.h"

namespace lumivale::apoc {

using cypher::CypherValue;

// The entries of a Map as parameters; anything else (absent, null, another kind) gives none.
cypher::eval::ParameterMap parameters_from(std::optional<CypherValue> value);

// One row of a nested result as a Map from column to value: a column the row has no value for
// maps to null, and of two equal column names the later one wins.
CypherValue result_map(const std::vector<std::string>& columns, cypher::executor::Record record);

// The text run through run_nested_query on the call's graph, allowed what the calling procedure's
// own effect allows; the messages name the procedure as written.
cypher::executor::QueryResult run_nested(const ApocCall& call, std::string_view text,
                                         cypher::eval::ParameterMap parameters);

// Whether the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace lumivale::apoc
