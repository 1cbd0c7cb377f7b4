// Where apoc.log.stream finds the server's recent log lines: the server installs the routine that
// copies its buffer of recent lines at start-up; the engine cannot reach the server itself. Until
// one is installed (tools, tests, an embedded engine) there are no lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::apoc {

using LogLinesSource = std::vector<std::string> (*)();

// Installs (or, with nullptr, removes) the source. Safe from any thread.
void set_log_lines_source(LogLinesSource source);

// A copy of the installed source's lines, oldest first; empty without a source or when the source
// fails. Never throws.
std::vector<std::string> log_buffer_snapshot();

// The lines of a file's text: a line feed ends a line and a carriage return right before it is
// removed; a last line without a line feed is a line; a final line feed adds no empty line.
std::vector<std::string_view> log_text_lines(std::string_view text);

// The lines kept when only the last `last` are wanted: the count skipped from the front (none
// without a limit; a limit below 1 keeps nothing).
std::size_t log_tail_skip(std::size_t count, std::optional<std::int64_t> last);

}  // namespace lumivale::apoc
