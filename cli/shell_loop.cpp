#include "cli/shell_loop.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "cli/display/error_display.h"
#include "cli/display/result_display.h"
#include "cli/editor/line_editor.h"
#include "cli/helper/cypher_helper.h"
#include "cli/util/split_statements.h"
#include "platform/console.h"
#include "server/registry/classify.h"

namespace lumivale::cli {
namespace {

enum class TransactionWord { None, Begin, Commit, Rollback };

TransactionWord transaction_word(std::string_view statement) {
  std::string upper(statement);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string_view word = trim_white_space(upper);
  if (word == "BEGIN") return TransactionWord::Begin;
  if (word == "COMMIT") return TransactionWord::Commit;
  if (word == "ROLLBACK") return TransactionWord::Rollback;
  return TransactionWord::None;
}

void run_transaction_word(ShellSession& session, TransactionWord word) {
  ShellBackend& backend = session.backend;
  const BackendStatus status = word == TransactionWord::Begin    ? backend.begin()
                               : word == TransactionWord::Commit ? backend.commit()
                                                                 : backend.rollback();
  if (!status.ok()) {
    session.output.out->flush();
    print_error_line(*session.output.err, status.error());
    return;
  }
  *session.output.out << (word == TransactionWord::Begin    ? "Transaction started.\n"
                          : word == TransactionWord::Commit ? "Transaction committed.\n"
                                                            : "Transaction rolled back.\n");
}

void run_one_statement(ShellSession& session, std::string_view statement) {
  const bool may_write = server::registry::is_write_query(statement);
  const auto start = std::chrono::steady_clock::now();
  if (const TransactionWord word = transaction_word(statement); word != TransactionWord::None) {
    run_transaction_word(session, word);
    return;
  }
  BackendResult<ShellQueryResult> result = session.backend.run(statement, session.parameters);
  if (!result.ok() && session.stopped()) {
    // The terminal echoed the key as "^C" where the cursor stood.
    *session.output.out << (platform::stdout_is_terminal() ? "\ncancelled\n" : "cancelled\n");
    return;
  }
  if (!result.ok()) {
    // The error stream may be buffered apart from the output; keep them in order on a terminal.
    session.output.out->flush();
    print_query_error(*session.output.err, statement, result.error());
    return;
  }
  print_result(session.output, result.value(), session.format);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  *session.output.out << ready_line(elapsed > decltype(elapsed)::zero() ? elapsed
                                                                        : decltype(elapsed)::zero())
                      << '\n';
  if (may_write) refresh_schema_names(session);
}

// Runs one entry. Outside the line editor the terminal turns Ctrl+C into SIGINT: while the
// entry runs, that cancels the statement under way and skips the rest instead of ending the
// shell; a termination request does the same and then ends the loop.
CommandOutcome run_interruptible(ShellSession& session, std::string_view entry) {
  std::atomic<int> stop{0};
  CommandOutcome outcome = CommandOutcome::kContinue;
  {
    std::optional<platform::StopHook> hook;
    try {
      hook.emplace([&stop, &backend = session.backend](int signal_number) {
        stop.store(signal_number);
        backend.cancel();
      });
    } catch (const std::exception&) {
      // Without the hook the entry runs as it would without a terminal: Ctrl+C ends the shell.
    }
    session.stop = &stop;
    if (entry.front() == ':') {
      outcome = run_colon_command(session, entry);
    } else {
      run_entry_statements(session, entry);
    }
    session.stop = nullptr;
  }
  if (stop.load() != 0 && stop.load() != SIGINT) return CommandOutcome::kQuit;
  return outcome;
}

}  // namespace

std::string ready_line(std::chrono::nanoseconds elapsed) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  if (micros < 1000) return "Ready, took " + std::to_string(micros) + "\u00b5s";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", std::chrono::duration<double>(elapsed).count() * 1000.0);
  return "Ready, took " + std::string(buf) + "ms";
}

std::optional<std::filesystem::path> history_file_path() {
  return history_file_path([](const char* name) -> const char* { return std::getenv(name); });
}

std::optional<std::filesystem::path> history_file_path(const EnvironmentLookup& lookup) {
  const char* home = lookup("HOME");
  if (home == nullptr) home = lookup("USERPROFILE");
  if (home == nullptr) return std::nullopt;
  // An empty value leaves the file name alone: the file of the current directory.
  return std::filesystem::path(home) / ".lumivale_history";
}

void print_banner(ShellSession& session) {
  ShellBackend& backend = session.backend;
  std::ostream& out = *session.output.out;
  const std::string target = backend.describe_target();
  const GraphCounts counts = backend.graph_counts();
  out << "Lumivale CLI v0.8.2\n";
  // Asked after the counts: a server names its default database only once a statement ran.
  if (const std::optional<std::string> database = backend.current_database()) {
    out << "Connected to " << target << ", database '" << *database << "' (" << counts.nodes
        << " nodes, " << counts.relationships << " edges)\n";
  } else {
    out << "Connected to " << target << " (" << counts.nodes << " nodes, " << counts.relationships
        << " edges)\n";
  }
  out << "Type :help for commands, :quit to exit\n\n";
}

void run_entry_statements(ShellSession& session, std::string_view entry) {
  for (std::string_view statement : split_statements(entry)) {
    if (session.stopped()) break;
    run_one_statement(session, statement);
  }
  *session.output.out << '\n';
}

void run_shell_loop(ShellBackend& backend, OutputFormat format, bool highlight) {
  ShellSession session(backend, standard_output(), format);
  print_banner(session);
  refresh_schema_names(session);
  std::ostream& out = *session.output.out;

  const helper::CypherHelper cypher_helper(session.names, highlight);
  editor::LineEditor line_editor(0, 1);
  line_editor.set_helper(&cypher_helper);
  const std::optional<std::filesystem::path> history = history_file_path();
  if (history) line_editor.history().load(*history);

  for (;;) {
    const std::optional<std::string> database = backend.current_database();
    const std::string prompt = database ? *database + "> " : std::string("cypher> ");
    // The editor writes to the terminal directly, past this stream's buffer.
    out.flush();
    session.output.err->flush();
    const editor::ReadResult read = line_editor.read_line(prompt);
    if (read.kind == editor::ReadResult::Kind::kInterrupted) {
      out << "^C\n";
      continue;
    }
    if (read.kind == editor::ReadResult::Kind::kEof) break;
    if (read.kind == editor::ReadResult::Kind::kError) {
      print_error_line(*session.output.err, "readline error: " + read.text);
      break;
    }
    // Every accepted entry reaches the file at once: a shell that is killed keeps its history.
    if (history) line_editor.history().save(*history);
    const std::string_view entry = trim_white_space(read.text);
    if (entry.empty()) continue;
    if (run_interruptible(session, entry) == CommandOutcome::kQuit) break;
  }
  if (history) line_editor.history().save(*history);
  out << "Bye!\n";
  out.flush();
}

}  // namespace lumivale::cli
