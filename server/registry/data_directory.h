// Opening a data directory at start-up: one database per "<name>.lmvb" file in it, the default
// database (created empty when its file is absent), and the aliases of "aliases.json". Every
// opened file stays locked while the server serves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/registry/database_registry.h"

namespace lumivale::core {
class GraphStore;
}

namespace lumivale::server::registry {

struct OpenedDirectory {
  std::shared_ptr<DatabaseRegistry> registry;
  // The user-catalogue record of the default database's file (empty when it has none).
  std::vector<std::uint8_t> user_catalog;
};

// Refuses a database file of `file_size` bytes whose open is estimated to take the process over
// its memory limit: RegistryError "opening it needs an estimated <n> (from its <size> file) on
// top of the <used> in use, above the memory limit of <limit>; raise --memory-limit (memory_limit)
// to open it". Does nothing without a limit.
void check_memory_to_open(std::uint64_t file_size);

// Opens every database file of `dir` in listing order: a file that is too large for the memory
// limit or fails to open is skipped with a warning and left untouched. Throws RegistryError
// "default database '<name>' at <path> cannot be opened: <error>" when the default database's
// file exists but cannot be opened, and std::filesystem::filesystem_error when a directory entry
// cannot be read.
OpenedDirectory open_databases(const std::filesystem::path& dir, const std::string& default_name,
                               std::optional<std::uint64_t> memory_limit);

// What the directory scan does with one entry, without opening anything: the database name and
// whether it is opened, or why it is skipped.
struct ScanDecision {
  std::filesystem::path path;
  std::string name;  // the database name (empty for entries that are not database files)
  bool is_database_file = false;
  std::string skip_reason;  // empty when the entry is a database file to open
};
std::vector<ScanDecision> plan_directory_scan(const std::filesystem::path& dir);

// The database name of a scanned file: its stem, or "unknown" when that is not valid UTF-8.
std::string database_name_of(const std::filesystem::path& file);

// The twelve figures of the memory report of a loaded store, in bytes, in report order.
struct MemoryFigure {
  const char* key;
  std::uint64_t bytes;
};
std::vector<MemoryFigure> memory_report(const core::GraphStore& graph);

}  // namespace lumivale::server::registry
