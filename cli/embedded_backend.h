// The shell's backend over a database file opened in the shell's own process: every statement is
// its own transaction, and a writing statement is committed and checkpointed into the file before
// its result comes back. The file stays locked for the backend's whole life.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "cli/backend.h"

namespace lumivale::core {
class Database;
}

namespace lumivale::cli {

class EmbeddedBackend final : public ShellBackend {
 public:
  // `path` is the file name as the user typed it, for display only.
  EmbeddedBackend(std::unique_ptr<core::Database> database, std::string path);
  // Releases the database: pending changes are checkpointed, the lock file unlocked and removed.
  ~EmbeddedBackend() override;
  EmbeddedBackend(const EmbeddedBackend&) = delete;
  EmbeddedBackend& operator=(const EmbeddedBackend&) = delete;

  // A statement the text test calls writing, or whose compiled plan writes, runs in a write
  // transaction: dropped when it fails, else committed, then the file is checkpointed. Any other
  // statement runs on a read view. Failures come back as the error's text; a failed checkpoint
  // leaves the change committed (and in the redo log).
  BackendResult<ShellQueryResult> run(std::string_view statement,
                                      const ParameterMap& parameters) override;
  BackendStatus begin() override;
  BackendStatus commit() override;
  BackendStatus rollback() override;
  void close() override {}
  BackendStatus use_database(std::string_view name) override;
  std::optional<std::string> current_database() const override { return std::nullopt; }
  // "embedded: " and the path.
  std::string describe_target() const override;
  // The labels, relationship types and property keys that stored data uses, merged, unique, in
  // byte order.
  std::vector<std::string> schema_names() override;
  GraphCounts graph_counts() override;
  // The running statement stops at its next check and fails with the engine's cancel error (a
  // write is rolled back).
  void cancel() override { cancelled_->store(true); }

 private:
  BackendResult<ShellQueryResult> run_writing(std::string_view statement,
                                              const ParameterMap& parameters);

  std::unique_ptr<core::Database> database_;
  std::string path_;
  // The cancel flag every statement of this backend runs under.
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace lumivale::cli
