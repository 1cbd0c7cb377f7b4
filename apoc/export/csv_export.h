// The CSV exports: nodes and relationships in one table whose columns are the union of their
// property names, and the rows of a query result as they are. Fields are quoted only when they
// must be; every line ends with a line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apoc/export/export_entities.h"
#include "cypher/executor/plan_execution.h"

namespace lumivale::apoc {

// Header "_id,_labels,<node columns>,_start,_end,_type,<relationship columns>" (each column list
// the names found, in byte order), then a line per node and per relationship, each with the same
// number of fields. nodes and relationships: the lines written; properties: the fields that held a
// value; rows: nodes plus relationships.
ExportOutput write_csv_export(const core::GraphAccess& graph, const ExportEntities& entities);

// The column names, then one line per row: null as the empty field, a String as its text, any
// other value as its display text. rows: the result rows; the other counts 0.
ExportOutput write_csv_query_rows(const std::vector<std::string>& columns,
                                  const std::vector<cypher::executor::Record>& rows);

// The text in double quotes with inner quotes doubled when it holds a line feed, a carriage
// return, a double quote or a comma; otherwise unchanged.
std::string csv_quote_field(std::string_view text);
void append_csv_field(std::string& out, std::string_view text);

}  // namespace lumivale::apoc
