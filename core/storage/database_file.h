// A graph store saved to and loaded from its database file: the whole-file save that replaces
// the file atomically, and the load that rebuilds the store from the records and re-creates the
// stored index and constraint definitions. The meta sections are encoded in meta_sections.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/id_map.h"
#include "core/storage/meta_sections.h"
#include "core/storage/page_file.h"
#include "core/storage/record_placement.h"
#include "core/storage/snapshot_records.h"
#include "platform/file_lock.h"

namespace lumivale::core {

// What load_database_file hands back.
struct LoadedFile {
  PageFile page_file;
  GraphStore graph;
  RecordLocationMap node_locations;
  RecordLocationMap edge_locations;
  std::vector<std::uint8_t> user_catalog;
  // One line per stored definition that could not be re-created (kind, definition, reason);
  // the caller logs them, since such a definition is gone after the next save.
  std::vector<std::string> skipped_definitions;
};

// Where a full write put every record, for a caller that keeps the file's page image.
struct WrittenLocations {
  RecordLocationMap nodes;
  RecordLocationMap edges;
  std::optional<std::uint64_t> node_hint;
  std::optional<std::uint64_t> edge_hint;
};

// From how many record pages on write_database_file writes them past the system's cache (none:
// the built-in size of 256 MiB), when its caller asks for no record locations (an import, not a
// checkpoint). For tests, which set it before a save, never during one.
void set_direct_write_pages(std::optional<std::size_t> pages);

// Saves `graph` as the whole file at `db_path` through the temporary file, with the user
// catalogue (may be empty) and `checkpoint_lsn`. Uses `held_lock` when the caller holds the
// file's lock, else takes it for the save (DatabaseLocked when someone else holds it). The graph
// must not change during the call. On failure the file is as it was.
// With `locations`, records where each record went.
void write_database_file(const std::filesystem::path& db_path, const GraphStore& graph,
                         std::span<const std::uint8_t> catalogue, std::uint64_t checkpoint_lsn,
                         const platform::FileLock* held_lock = nullptr,
                         WrittenLocations* locations = nullptr);

// Loads the file at `db_path` (which the caller has locked and whose journal it has settled):
// checks, decodes on the worker pool, rebuilds the store and re-creates the definitions,
// skipping those that fail. Never writes the file. Fails with the errors of the file format,
// InvalidFormat, naming the record, for records that contradict each other or that the store
// cannot hold (a repeated id, a relationship whose end is missing, a name id outside the name
// table, an id above 4294967295), MemoryLimitExceeded, and RecordTooLarge when the
// re-created definitions would not fit one meta page again (no later save could succeed).
LoadedFile load_database_file(const std::filesystem::path& db_path);

}  // namespace lumivale::core
