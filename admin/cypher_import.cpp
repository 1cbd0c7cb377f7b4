// The script is streamed through one fixed buffer: a line is a view into it, and only a line that
// straddles two fills is copied. Statements go through the session API, whose plan cache makes
// lines that differ only in their literals cheap to compile.
#include "admin/cypher_import.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "admin/csv_input/csv_reader.h"
#include "admin/index_statements.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/storage/database_file.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/lexer/statement_lines.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/session.h"
#include "cypher/unicode_text.h"
#include "libraries/register_libraries.h"
#include "platform/file.h"

namespace lumivale::admin {
namespace {

constexpr std::size_t kReadBuffer = std::size_t{256} << 10;
constexpr std::uint64_t kMessageEvery = 10'000;
constexpr std::uint64_t kDetailedErrors = 10;

std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string two_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

// Lines of a file, each without its line feed and the one carriage return before it. A last line
// without a line feed is a line; an empty file has none. `line_end` tells what the line ended
// with, for a statement whose quoted text goes on in the next line.
class ScriptReader {
 public:
  ScriptReader(platform::File file, std::uint64_t max_line_bytes)
      : file_(std::move(file)), buffer_(kReadBuffer), max_line_bytes_(max_line_bytes) {}

  // The next line, valid until the following call; none at the end. `number` names the line in
  // the refusal of an overlong one.
  std::optional<std::string_view> next(std::uint64_t number) {
    held_.clear();
    bool holding = false;
    while (true) {
      if (begin_ == end_ && !refill()) break;
      const char* start = buffer_.data() + begin_;
      const std::size_t avail = end_ - begin_;
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
      if (lf != nullptr) {
        const std::size_t n = static_cast<std::size_t>(lf - start);
        begin_ += n + 1;
        if (!holding) {
          check_length(n, number);
          return without_cr(std::string_view(start, n));
        }
        check_length(held_.size() + n, number);
        held_.append(start, n);
        return without_cr(held_);
      }
      check_length(held_.size() + avail, number);
      held_.append(start, avail);
      holding = true;
      begin_ = end_;
    }
    if (!holding) return std::nullopt;
    line_end_ = {};
    return std::string_view(held_);
  }

  // "\r\n" or "\n" after the line last read, empty at the end of the file.
  std::string_view line_end() const { return line_end_; }

 private:
  std::string_view without_cr(std::string_view line) {
    line_end_ = "\n";
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      line_end_ = "\r\n";
    }
    return line;
  }

  void check_length(std::uint64_t length, std::uint64_t number) const {
    if (length > max_line_bytes_) {
      throw ImportError("line " + std::to_string(number) + ": line longer than " +
                        std::to_string(max_line_bytes_) + " bytes");
    }
  }

  bool refill() {
    if (eof_) return false;
    begin_ = 0;
    end_ = file_.read(std::as_writable_bytes(std::span(buffer_.data(), buffer_.size())));
    if (end_ == 0) eof_ = true;
    return end_ != 0;
  }

  platform::File file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string held_;
  std::string_view line_end_;
  std::uint64_t max_line_bytes_;
};

// Lines that differ only in their literals share one compiled plan: the literals become
// parameters, and a compile error is reported in the terms of the text as written.
void execute(const core::GraphAccess& graph, std::string_view text) {
  std::optional<cypher::session::ParameterizedQuery> normalized;
  try {
    normalized.emplace(cypher::session::parameterize_literals(text));
  } catch (const cypher::CypherError&) {
    // The engine reports the lexer's error itself.
    cypher::session::execute_query(graph, text, {});
    return;
  }
  cypher::session::ParameterMap parameters;
  for (std::size_t i = 0; i < normalized->literals.size(); ++i) {
    parameters.emplace(std::string(cypher::session::kLiteralParamPrefix) + std::to_string(i),
                       normalized->literals[i]);
  }
  cypher::session::CachedPreparedQuery prepared;
  try {
    prepared = cypher::session::prepare_cached(graph, normalized->text, parameters);
  } catch (const cypher::CypherError& e) {
    throw cypher::session::error_in_original_text(e, *normalized);
  }
  cypher::session::execute_prepared(graph, prepared.query, parameters);
}

// One graph and the way statements reach it: inside write transactions, or straight against the
// bare store. Each statement starts at a savepoint and a failing one is rolled back to it, so it
// leaves nothing of itself; the transaction is committed every kStatementsPerCommit statements
// (and before anything that reads the store as a whole), which bounds its undo log while keeping
// the per-commit work (folding changed adjacency lists among it) off the per-statement path.
class StatementRunner {
 public:
  static constexpr std::uint64_t kStatementsPerCommit = 100'000;

  explicit StatementRunner(bool transactions) {
    if (transactions) shared_.emplace(core::GraphStore{});
  }

  // Throws what the engine throws; with transactions a failed statement leaves the graph as it
  // was.
  void run(std::string_view text) {
    if (!shared_) {
      execute(bare_, text);
      return;
    }
    if (!tx_) {
      tx_.emplace(shared_->begin_write());
      in_tx_ = 0;
    }
    const core::WriteTx::Savepoint mark = tx_->savepoint();
    try {
      execute(*tx_, text);
    } catch (...) {
      tx_->rollback_to(mark);
      throw;
    }
    if (++in_tx_ >= kStatementsPerCommit) commit();
  }

  // Makes every accepted statement part of the committed graph.
  void commit() {
    if (!tx_) return;
    tx_->commit();
    tx_.reset();
  }

  // The graph with the changes so far; committed first.
  const core::GraphStore& committed_store() {
    commit();
    return store();
  }

  // Counts may be read while a transaction is open: its changes are in the store.
  const core::GraphStore& store() const { return shared_ ? shared_->graph() : bare_; }

 private:
  core::GraphStore bare_;
  std::optional<core::SharedGraph> shared_;
  std::optional<core::WriteTx> tx_;
  std::uint64_t in_tx_ = 0;
};

// Runs the statement; the display text of its refusal, or none when the engine accepted it.
std::optional<std::string> try_run(StatementRunner& runner, std::string_view text) {
  try {
    runner.run(text);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

bool begins_with_match(std::string_view statement) {
  if (statement.size() < 5) return false;
  static constexpr char kMatch[] = "MATCH";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = statement[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kMatch[i]) return false;
  }
  return true;
}

void create_automatic_indexes(StatementRunner& runner, Progress& progress,
                              CypherImportCounts& counts) {
  const auto pairs = node_label_key_pairs(runner.committed_store());
  if (pairs.empty()) return;
  progress.line("  Auto-creating " + std::to_string(pairs.size()) +
                " indexes for MATCH lookups...");
  for (const auto& [label, key] : pairs) {
    // Each index on its own, so that the statements after it are planned with it.
    std::optional<std::string> refused = try_run(runner, automatic_index_statement(label, key));
    runner.commit();
    if (refused) {
      progress.line("  index warning: " + *refused);
    } else {
      ++counts.indexes_created;
    }
  }
  progress.line("  Created " + std::to_string(counts.indexes_created) + " indexes");
}

std::string counts_message(const CypherImportCounts& counts, const core::GraphStore& store) {
  return std::to_string(counts.executed) + " stmts, " + std::to_string(store.node_count()) +
         " nodes, " + std::to_string(store.edge_count()) + " edges";
}

}  // namespace

void run_cypher_import(const std::string& input, const std::string& output, bool skip_errors,
                       const std::vector<std::string>& index_statements, Progress& progress,
                       const CypherImportTuning& tuning) {
  const auto started = std::chrono::steady_clock::now();
  CypherImportCounts local;
  CypherImportCounts& counts = tuning.counts != nullptr ? *tuning.counts : local;
  counts = {};

  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(input, ec);
  if (ec) throw ImportError(ec.message());
  progress.line("Importing " + input + " (" + one_decimal(static_cast<double>(size) / 1048576.0) +
                " MB)");

  libraries::register_libraries();
  StatementRunner runner(tuning.statement_transactions);
  for (const std::string& statement : index_statements) {
    progress.line("Pre-index: " + statement);
    std::optional<std::string> refused = try_run(runner, statement);
    runner.commit();
    if (refused) {
      throw ImportError("pre-index failed: " + *refused + "\n  statement: " + statement);
    }
  }

  std::optional<ScriptReader> reader;
  try {
    reader.emplace(platform::File::open(input, platform::OpenMode::kRead), tuning.max_line_bytes);
  } catch (const std::system_error& e) {
    throw ImportError(e.code().message());
  }

  Progress::Bar bar(progress, size);
  std::uint64_t position = 0;
  bool indexed = false;
  bool first = true;
  // Lines read so far, and the first line of the statement being gathered.
  std::uint64_t line_number = 0;
  std::uint64_t statement_line = 0;
  cypher::StatementLines gathered;
  const auto run_statement = [&](std::string_view text) {
    text = cypher::trim_white_space(text);
    if (text.empty() || text.starts_with("//")) {
      ++counts.skipped;
      bar.set_position(position);
      return;
    }
    std::string_view statement = text;
    if (statement.back() == ';') statement.remove_suffix(1);

    if (index_statements.empty() && !indexed && begins_with_match(statement)) {
      create_automatic_indexes(runner, progress, counts);
      indexed = true;
    }
    if (auto refused = try_run(runner, statement)) {
      ++counts.errors;
      const std::uint64_t at = statement_line;
      if (!skip_errors) {
        bar.finish_and_clear();
        throw ImportError("line " + std::to_string(at) + ": " + *refused +
                          "\n  query: " + std::string(statement));
      }
      if (counts.errors <= kDetailedErrors) {
        progress.line("  error (line " + std::to_string(at) + "): " + *refused);
      } else if (counts.errors == kDetailedErrors + 1) {
        progress.line("  (suppressing further error messages)");
      }
    } else {
      ++counts.executed;
    }
    if (counts.executed % kMessageEvery == 0) {
      bar.set_position(position);
      bar.set_message(counts_message(counts, runner.store()));
    }
  };
  while (true) {
    std::optional<std::string_view> read;
    try {
      read = reader->next(line_number + 1);
    } catch (const std::system_error& e) {
      throw ImportError(e.code().message());
    }
    if (!read) break;
    ++line_number;
    std::string_view line = *read;
    if (first_invalid_utf8(line)) {
      throw ImportError("line " + std::to_string(line_number) +
                        ": stream did not contain valid UTF-8");
    }
    position += line.size() + 1;
    // A byte-order mark names the encoding; it is not part of the first statement.
    if (first && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    first = false;

    // A statement whose string, name or comment goes on past the line end takes in the lines
    // after it; it is reported by the line it begins on.
    if (!gathered.holding()) statement_line = line_number;
    if (!gathered.add(line, reader->line_end())) {
      if (gathered.size() > tuning.max_line_bytes) {
        throw ImportError("line " + std::to_string(statement_line) + ": statement longer than " +
                          std::to_string(tuning.max_line_bytes) + " bytes");
      }
      continue;
    }
    run_statement(gathered.text());
    gathered.clear();
  }
  if (gathered.holding()) {
    run_statement(gathered.finish());
    gathered.clear();
  }
  reader.reset();
  bar.finish_and_clear();

  const core::GraphStore& store = runner.committed_store();
  counts.nodes = store.node_count();
  counts.edges = store.edge_count();
  progress.line("Executed " + std::to_string(counts.executed) +
                " statements: " + std::to_string(counts.nodes) + " nodes, " +
                std::to_string(counts.edges) + " edges");
  if (counts.errors != 0) progress.line("  (" + std::to_string(counts.errors) + " errors skipped)");
  if (counts.skipped != 0) {
    progress.line("  (" + std::to_string(counts.skipped) + " blank/comment lines skipped)");
  }
  progress.line("Saving to " + output + "...");
  try {
    core::write_database_file(output, store, {}, 0);
  } catch (const core::GraphError& e) {
    throw ImportError(e.what());
  } catch (const std::system_error& e) {
    throw ImportError(e.what());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double rate = seconds > 0 ? static_cast<double>(counts.executed) / seconds : 0.0;
  progress.line("Done in " + two_decimals(seconds) + "s (" + std::to_string(std::llround(rate)) +
                " stmt/s)");
}

void run_cypher_import(const std::string& input, const std::string& output, bool skip_errors,
                       const std::vector<std::string>& index_statements) {
  Progress progress;
  run_cypher_import(input, output, skip_errors, index_statements, progress);
}

}  // namespace lumivale::admin
