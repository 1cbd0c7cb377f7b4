// The CSV import: a fixed dialect (comma, double quotes, one record per line) whose header names
// carry the column kinds — ":ID", ":LABEL", "name:type" for node files, ":START_ID", ":END_ID",
// ":TYPE" for relationship files. Node files first, then relationship files, whose ends are found
// through the ids the node files of the same call declared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_access.h"
#include "apoc/import/import_file.h"
#include "cypher/cypher_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;

// The fields of one line. A quote outside quotes turns quoting on, a doubled quote inside quotes
// is one quote, any other quote inside quotes turns it off; no other quote is kept and nothing is
// trimmed. The last field is always there (a line ending in a comma ends in an empty field).
std::vector<std::string> split_csv_line(std::string_view line);

// The stored value of a field under a column type (lower-cased): int/long/integer, float/double,
// bool/boolean, else a String. The empty type is a column without one: a String, or the temporal
// value whose exact ISO text the field is (read_temporal_texts), as the CSV export writes
// temporal values. None for an empty field and for one the type cannot read.
std::optional<core::PropertyValue> csv_typed_value(std::string_view field, std::string_view type);

// Reads every node file of `node_files`, then every relationship file of `relationship_files`
// (Maps with fileName and labels, or fileName and type; other elements are passed over).
ImportCounts import_csv(core::GraphAccess& graph, const CypherValue::List& node_files,
                        const CypherValue::List& relationship_files);

}  // namespace lumivale::apoc
