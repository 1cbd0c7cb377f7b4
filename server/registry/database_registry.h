// DatabaseRegistry: the server's catalogue of open databases, by name and by alias. One per server
// run, shared by every front end. Lookups take short read locks; lock order: `databases` before
// `aliases`, never the reverse. Refused changes throw RegistryError with the exact message and
// change no map and no file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/registry/database_handle.h"
#include "server/registry/reader_striped_mutex.h"
#include "server/registry/registry_error.h"
#include "server/registry/text_hash.h"

namespace lumivale::core {
class Database;
class SharedGraph;
}  // namespace lumivale::core

namespace lumivale::server::registry {

struct DatabaseListEntry {
  std::string name;
  std::vector<std::string> aliases;  // in no particular order
  bool is_default = false;
  bool read_only = false;
};

using HandlePtr = std::shared_ptr<DatabaseHandle>;

// When a database under per-commit durability is checkpointed without anyone saving it.
struct CheckpointPolicy {
  static constexpr std::uint64_t kDefaultLogSize = std::uint64_t{256} << 20;
  static constexpr std::chrono::milliseconds kDefaultQuietInterval{60000};
  std::uint64_t log_size = kDefaultLogSize;                          // 0: never by size
  std::chrono::milliseconds quiet_interval = kDefaultQuietInterval;  // 0: never for quiet
};
using DatabaseMap = std::unordered_map<std::string, HandlePtr, TextHash, TextEqual>;
using AliasMap = std::unordered_map<std::string, std::string, TextHash, TextEqual>;

class DatabaseRegistry {
 public:
  // A registry serving the opened file `database` as its default database (modified, so the
  // first save writes it); the data directory is the file's parent directory.
  static std::shared_ptr<DatabaseRegistry> with_file(std::string default_name,
                                                     std::unique_ptr<core::Database> database);
  // A registry without persistence: its default database has no file and no data directory.
  static std::shared_ptr<DatabaseRegistry> in_memory(std::string default_name,
                                                     std::shared_ptr<core::SharedGraph> graph);

  // The general form, used by open_databases: `databases` must hold `default_name`.
  DatabaseRegistry(std::string default_name, std::optional<std::filesystem::path> data_dir,
                   std::optional<std::uint64_t> memory_limit, DatabaseMap databases,
                   AliasMap aliases);
  DatabaseRegistry(const DatabaseRegistry&) = delete;
  DatabaseRegistry& operator=(const DatabaseRegistry&) = delete;

  // ---- Lookups ---------------------------------------------------------------------------------
  // The database named `name`, or the target of the alias `name` (one step); none when absent.
  HandlePtr get(std::string_view name) const;
  // The alias's target when `name` is an alias, else `name`.
  std::string resolve_alias(std::string_view name) const;
  HandlePtr default_database() const;
  // By name in byte order.
  std::vector<DatabaseListEntry> list_databases() const;

  const std::string& default_name() const { return default_name_; }
  const std::optional<std::filesystem::path>& data_dir() const { return data_dir_; }
  std::optional<std::uint64_t> memory_limit() const { return memory_limit_; }

  // ---- Aliases (aliases.cpp) -------------------------------------------------------------------
  // Each persists the whole alias map to aliases.json before it returns; when that fails the map
  // change is undone and RegistryError "failed to persist aliases: <reason>" is thrown.
  void create_alias(std::string_view alias, std::string_view target);
  void alter_alias(std::string_view alias, std::string_view target);
  void drop_alias(std::string_view alias);
  // (alias, target) pairs by alias in byte order.
  std::vector<std::pair<std::string, std::string>> list_aliases() const;
  // The aliases pointing at `name`, in byte order.
  std::vector<std::string> aliases_of(std::string_view name) const;

  // ---- Lifecycle (lifecycle.cpp) ---------------------------------------------------------------
  // A new empty writable database; with a data directory its file is written at once.
  HandlePtr create_database(std::string_view name);
  // Registers the file at `file` (relative to the data directory) read-only.
  HandlePtr load_database(std::string_view name, std::string_view file);
  // Registers the file at `path` writable but without a file: it is never written back.
  HandlePtr load_database_in_memory(std::string_view name, const std::filesystem::path& path);
  // Removes the database and everything of it on disk. `current` is the requester's database.
  void drop_database(std::string_view name, std::string_view current);
  // Removes the database after writing it to its file.
  void unload_database(std::string_view name, std::string_view current);
  // Gives an open database a new name, its file (with lock and redo log) and Studio document
  // renamed beside it while it stays open; requests holding it go on. Refuses the default
  // database, one an alias names, a new name that is an alias, an open database or a file
  // there; a failed file rename leaves everything as it was ("failed to rename file: …").
  void rename_database(std::string_view name, std::string_view new_name);
  // Writes every modified, writable database with a file, in name order; stops at the first
  // failure and throws its core::GraphError. `catalogue`, when given, becomes the default
  // database's user-catalogue record; otherwise the stored record stays.
  void save_all(const std::optional<std::vector<std::uint8_t>>& catalogue = std::nullopt);

  // ---- Automatic checkpoints (checkpointer.cpp) ------------------------------------------------
  // Checkpoints, as a save does, every writable database with a file and a redo log whose log
  // reaches `policy.log_size` bytes past its file, or holds unsaved commits and has not grown for
  // `policy.quiet_interval` (as seen by earlier calls). A failure is logged; the others go on.
  void checkpoint_due(const CheckpointPolicy& policy, std::chrono::steady_clock::time_point now);

  // Writes aliases.json from the alias map under its read lock, atomically; deletes the file when
  // no alias is left. Without a data directory does nothing. Throws std::runtime_error with the
  // reason when the file cannot be written.
  void save_aliases() const;

  // Test hook: the alias file writer fails with this reason when set.
  void fail_alias_writes_for_testing(std::optional<std::string> reason);

 private:
  // The refusals drop and unload share ("cannot <verb> …"): never the active database, never
  // the default one, never one an alias names.
  void check_removable(std::string_view name, std::string_view current,
                       std::string_view verb) const;

  // After a change of `alias` (whose target was `previous`, none when it was new): writes the
  // file, or restores the map and throws "failed to persist aliases: <reason>".
  void persist_aliases_or_undo(const std::string& alias, std::optional<std::string> previous);

  const std::string default_name_;
  const std::optional<std::filesystem::path> data_dir_;
  const std::optional<std::uint64_t> memory_limit_;

  mutable ReaderStripedMutex databases_mutex_;
  DatabaseMap databases_;
  mutable ReaderStripedMutex aliases_mutex_;
  AliasMap aliases_;
  // Serialises alias changes with their file write, so the file always follows the map.
  std::mutex alias_change_mutex_;
  std::optional<std::string> alias_write_failure_;
};

}  // namespace lumivale::server::registry
