// The Cypher script import: a text file of statements, one per line, run in order against one new
// in-memory graph that is written once, at the end, as a database file. Statements run inside
// write transactions, each from a savepoint that a failing statement is rolled back to, so the
// file never holds part of a failed statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/csv_import.h"
#include "admin/progress.h"

namespace lumivale::admin {

struct CypherImportCounts {
  std::uint64_t executed = 0;  // statements the engine accepted
  std::uint64_t errors = 0;    // statements it rejected
  std::uint64_t skipped = 0;   // blank and comment lines
  std::uint32_t indexes_created = 0;  // automatic indexes
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
};

struct CypherImportTuning {
  // False runs statements straight against the store, without transactions or savepoints (for
  // measurements: a failing statement may then leave part of its changes behind).
  bool statement_transactions = true;
  CypherImportCounts* counts = nullptr;  // filled when given
  // Longest line read; a longer one is refused with its line number.
  std::uint64_t max_line_bytes = std::uint64_t{1} << 30;
};

// The whole import, printing through `progress`. ImportError for every failure; nothing is written
// at `output` unless the whole script ran (or ran with its failures skipped).
void run_cypher_import(const std::string& input, const std::string& output, bool skip_errors,
                       const std::vector<std::string>& index_statements, Progress& progress,
                       const CypherImportTuning& tuning = {});

// The same on standard error.
void run_cypher_import(const std::string& input, const std::string& output, bool skip_errors,
                       const std::vector<std::string>& index_statements);

}  // namespace lumivale::admin
