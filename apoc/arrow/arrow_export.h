// The Arrow exports: nodes and relationships as one record batch with five fixed columns and one
// column per property key, or the rows of a query with one column per result column, each as a
// whole Arrow IPC file in memory; and the error of an Arrow file that cannot be opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "apoc/export/export_entities.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/executor/plan_execution.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc::arrow {

using cypher::CypherError;

// A finished file and the counters of what it holds.
struct ArrowExport {
  std::vector<std::uint8_t> bytes;
  cypher::eval::MemoryCharge charge;  // what `bytes` holds
  std::int64_t nodes = 0;
  std::int64_t relationships = 0;
  std::int64_t properties = 0;
  std::int64_t rows = 0;
};

// One row per node, then one per relationship, in list order (an id that does not resolve is
// skipped, a repeated one repeated): `<id>` Int64, `labels` Utf8 (":A:B", "" for a node without
// labels, null for a relationship), `<source.id>` and `<target.id>` Int64 and `<type>` Utf8 (null
// for a node), then one column per property key in the order keys are first met over the node
// rows and then the relationship rows (a key equal to a fixed name is a second field of that
// name). Counters from the rows written. Reads the graph only.
ArrowExport export_graph_arrow(const core::GraphAccess& graph, const ExportEntities& entities);

// One column per result column, in order, and one row per record: a null or missing cell is null,
// a storable one its stored value, a graph value (node, relationship, path) the compact text of
// its export JSON. Counters 0, 0, 0 and the number of records. A result without columns fails
// with "arrow: …".
ArrowExport query_rows_to_arrow(const std::vector<std::string>& columns,
                                const std::vector<cypher::executor::Record>& records);

// The Runtime error "cannot open '<path>': <system text>".
CypherError arrow_open_error(std::string_view path, std::error_code error);

}  // namespace lumivale::apoc::arrow
