#include "server/registry/data_directory.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/utf8.h"
#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "core/tx/shared_graph.h"
#include "server/registry/aliases.h"
#include "server/registry/allocator.h"

namespace lumivale::server::registry {
namespace {

bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (core::next_scalar(text, pos) == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

// Exactly the extension "lmvb" on a regular file (links followed); a name whose only dot is its
// first character has no extension.
std::string skip_reason(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.extension() != ".lmvb") return "extension is not \"lmvb\"";
  if (!std::filesystem::is_regular_file(path, ec)) return "not a regular file";
  return {};
}

void log_memory_report(const core::GraphStore& graph) {
  for (const MemoryFigure& figure : memory_report(graph)) {
    spdlog::info("  {}: {:.2f} GB ({} bytes)", figure.key,
                 static_cast<double>(figure.bytes) / 1073741824.0, figure.bytes);
  }
}

}  // namespace

std::string database_name_of(const std::filesystem::path& file) {
  const std::string stem = file.stem().string();
  return valid_utf8(stem) ? stem : "unknown";
}

std::vector<MemoryFigure> memory_report(const core::GraphStore& g) {
  // Our tables are not the open-addressing tables the figures were first defined on; each figure
  // is the heap our own structure holds for the same part of the store:
  //  - the three record tables: the dense record vector's capacity plus its id index's slots;
  //  - property buffers: their byte length (buffers are trimmed to size after a load), plus the
  //    label vector of nodes with more than two labels (kept outside the record);
  //  - adjacency: the offsets and entry arrays of each direction, with the overlay of changed
  //    lists;
  //  - label and type sets: each member set's slots, plus 16 bytes of map entry each;
  //  - property indexes: 56 bytes per indexed id, the tree's cost per posting.
  std::uint64_t node_props = 0;
  for (const auto& [id, node] : g.nodes()) {
    node_props += node.properties.bytes().size();
    if (node.labels.size() > 2) node_props += 4 * node.labels.size();
  }
  std::uint64_t edge_props = 0;
  for (const auto& [id, edge] : g.edges()) edge_props += edge.properties.bytes().size();
  std::uint64_t label_sets = 0;
  for (const auto& [label, members] : g.label_nodes()) label_sets += members.heap_bytes() + 16;
  std::uint64_t type_sets = 0;
  for (const auto& [type, members] : g.type_edges()) type_sets += members.heap_bytes() + 16;
  std::uint64_t node_index_ids = 0;
  if (const auto indexes = g.indexes()) {
    for (const auto& [pair, index] : indexes->by_key()) node_index_ids += index->tree.entry_count();
  }
  std::uint64_t edge_index_ids = 0;
  if (const auto indexes = g.edge_indexes()) {
    for (const auto& [pair, index] : indexes->by_key()) edge_index_ids += index->tree.entry_count();
  }
  return {
      {"nodes_inline", g.nodes().heap_bytes()},
      {"nodes_heap_props", node_props},
      {"edges_inline", g.edges().heap_bytes()},
      {"edges_heap_props", edge_props},
      {"propless", g.compact_edges().heap_bytes()},
      {"adj_out", g.outgoing().heap_bytes()},
      {"adj_in", g.incoming().heap_bytes()},
      {"label_index", label_sets},
      {"edge_type_index", type_sets},
      {"node_prop_indexes", 56 * node_index_ids},
      {"edge_prop_indexes", 56 * edge_index_ids},
      {"estimated_memory", g.memory_estimate()},
  };
}

std::vector<ScanDecision> plan_directory_scan(const std::filesystem::path& dir) {
  std::vector<ScanDecision> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const std::filesystem::directory_entry& entry : it) {
    ScanDecision decision;
    decision.path = entry.path();
    decision.skip_reason = skip_reason(entry.path());
    decision.is_database_file = decision.skip_reason.empty();
    if (decision.is_database_file) decision.name = database_name_of(entry.path());
    out.push_back(std::move(decision));
  }
  return out;
}

void check_memory_to_open(std::uint64_t file_size) {
  try {
    core::check_memory_for_load(file_size);
  } catch (const core::GraphError& e) {
    const auto* over = e.get_if<core::GraphError::MemoryLimitExceeded>();
    if (over == nullptr) throw;
    throw RegistryError(
        "opening it needs an estimated " + core::memory_size_text(core::load_estimate(file_size)) +
        " (from its " + core::memory_size_text(file_size) + " file) on top of the " +
        core::memory_size_text(over->current) + " in use, above the memory " + "limit of " +
        core::memory_size_text(over->limit) + "; raise --memory-limit (memory_limit) to open it");
  }
}

OpenedDirectory open_databases(const std::filesystem::path& dir, const std::string& default_name,
                               std::optional<std::uint64_t> memory_limit) {
  DatabaseMap databases;
  std::vector<std::uint8_t> user_catalog;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    spdlog::warn("read_dir({}) failed: {}, treating as empty", dir.string(), ec.message());
    it = std::filesystem::directory_iterator();
  }
  // Advanced by hand: an entry that cannot be read fails the whole start-up.
  auto advance = [&] {
    it.increment(ec);
    if (ec) throw std::filesystem::filesystem_error("read_dir", dir, ec);
  };
  for (; it != std::filesystem::directory_iterator(); advance()) {
    const std::filesystem::path path = it->path();
    if (!skip_reason(path).empty()) continue;
    const std::string name = database_name_of(path);
    spdlog::info("opening database '{}' from {}", name, path.string());
    std::error_code size_ec;
    const std::uintmax_t size = std::filesystem::file_size(path, size_ec);
    try {
      check_memory_to_open(size_ec ? 0 : size);
    } catch (const RegistryError& e) {
      spdlog::warn("skipping '{}': {}", name, e.what());
      continue;
    }
    std::unique_ptr<core::Database> database;
    try {
      database = core::open_database_file(path, core::durability_wal_from_env());
    } catch (const std::exception& e) {
      spdlog::warn("skipping '{}': failed to open {}: {}", name, path.string(), e.what());
      continue;
    }
    if (!database->log_cut().empty()) spdlog::warn("database '{}': {}", name, database->log_cut());
    if (!database->log_loss().empty()) {
      spdlog::error("database '{}': {}", name, database->log_loss());
    }
    const core::GraphStore& graph = database->shared().graph();
    spdlog::info("database '{}': {} nodes, {} edges", name, graph.node_count(), graph.edge_count());
    log_memory_report(graph);
    if (name == default_name) user_catalog = database->user_catalog();
    databases.insert_or_assign(name,
                               std::make_shared<DatabaseHandle>(std::move(database), false, false));
  }
  if (!databases.contains(default_name)) {
    spdlog::info("no '{}' database found in {}, creating empty default", default_name,
                 dir.string());
    const std::filesystem::path path = dir / (default_name + ".lmvb");
    // Fails closed: a default database whose file exists but does not open (locked by another
    // server, damaged) stops start-up rather than serving an empty one that would replace it.
    std::unique_ptr<core::Database> database;
    try {
      database = core::open_database_file(path, core::durability_wal_from_env());
    } catch (const std::exception& e) {
      throw RegistryError("default database '" + default_name + "' at " + path.string() +
                          " cannot be opened: " + e.what());
    }
    if (!database->log_cut().empty()) {
      spdlog::warn("database '{}': {}", default_name, database->log_cut());
    }
    if (!database->log_loss().empty()) {
      spdlog::error("database '{}': {}", default_name, database->log_loss());
    }
    user_catalog = database->user_catalog();
    databases.emplace(default_name,
                      std::make_shared<DatabaseHandle>(std::move(database), false, true));
  }
  purge_allocator_caches();
  AliasMap aliases = load_aliases(dir);
  return {std::make_shared<DatabaseRegistry>(default_name, dir, memory_limit, std::move(databases),
                                             std::move(aliases)),
          std::move(user_catalog)};
}

}  // namespace lumivale::server::registry
