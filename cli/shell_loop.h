// The shell's terminal mode: a banner, then entries read at a prompt with line editing, run as
// colon commands or statements until the user quits or input ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/backend.h"
#include "cli/colon_commands.h"

namespace lumivale::cli {

// Talks with the user on standard input and output until ":quit" or the end of input; the
// backend stays open for the caller.
void run_shell_loop(ShellBackend& backend, OutputFormat format, bool highlight);

// The banner lines, up to and including the empty line.
void print_banner(ShellSession& session);

// Runs the statements of one trimmed entry in order, each failure reported and the next one run
// all the same; a timing line after each result, the completion names asked again after a
// statement that may write, and one empty line at the end.
void run_entry_statements(ShellSession& session, std::string_view entry);

// "Ready, took 250µs" below a millisecond, else "Ready, took 1.500ms".
std::string ready_line(std::chrono::nanoseconds elapsed);

// ".lumivale_history" in HOME, or in USERPROFILE when HOME is not set; none without either.
using EnvironmentLookup = std::function<const char*(const char* name)>;
std::optional<std::filesystem::path> history_file_path(const EnvironmentLookup& lookup);
std::optional<std::filesystem::path> history_file_path();

}  // namespace lumivale::cli
