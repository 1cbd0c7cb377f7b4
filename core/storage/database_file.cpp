#include "core/storage/database_file.h"

#include <optional>
#include <string>
#include <utility>

#include "core/graph/rebuild.h"
#include "core/interner.h"
#include "core/storage/definition_recreation.h"
#include "core/storage/snapshot_file.h"
#include "core/storage/statistics_conversion.h"

namespace lumivale::core {

LoadedFile load_database_file(const std::filesystem::path& db_path) {
  SnapshotContents c = read_snapshot_file(db_path, true);
  RebuildInput input;
  input.nodes = std::move(c.nodes);
  input.edges = std::move(c.edges);
  // The bare relationships' places were noted as they were read; the rebuild adds the others'.
  input.bare_edges = std::move(c.bare_edges);
  input.interner = Interner::from_names(c.header.names);
  input.next_node_id = c.header.next_node_id;
  input.next_edge_id = c.header.next_edge_id;
  if (c.statistics) input.statistics = graph_statistics(*c.statistics);
  RebuiltStore rebuilt = rebuild_store(std::move(input));
  RecordLocationMap& edge_locations = rebuilt.locations.edges;
  if (edge_locations.size() < c.edge_locations.size()) std::swap(edge_locations, c.edge_locations);
  c.edge_locations.for_each(
      [&](std::uint64_t id, RecordLocation loc) { edge_locations.insert_or_assign(id, loc); });
  c.edge_locations = {};
  GraphStore& graph = rebuilt.graph;
  std::vector<std::string> skipped;
  // The definitions come from a page that held them all: one check after the last (instead of one
  // per definition) keeps the load linear in their number.
  graph.set_loading_definitions(true);
  recreate_definitions(graph, c, skipped);
  // Re-creating what the file held is not a change to save again; the secondary indexes that
  // follow mark the schema changed again, as their contents are rebuilt rather than stored.
  graph.clear_dirty();
  recreate_secondary_indexes(graph, c, skipped);
  graph.set_loading_definitions(false);
  check_meta_page_fits(graph, {});
  return LoadedFile{std::move(c.page_file),
                    std::move(graph),
                    std::move(rebuilt.locations.nodes),
                    std::move(rebuilt.locations.edges),
                    std::move(c.user_catalog),
                    std::move(skipped)};
}

}  // namespace lumivale::core
