// Failed statements and other errors on the shell's error stream.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace lumivale::cli {

// The position a message names: the digits right after the first "at position ", or, when that
// phrase does not occur, after the first "position "; none without digits or beyond 64 bits.
std::optional<std::uint64_t> error_position(std::string_view message);

// "ERROR: " and the message; with a position, the statement indented by two blanks and a caret
// under the byte the position counts to (at most just past the statement's end).
void print_query_error(std::ostream& err, std::string_view statement, std::string_view message);

// "ERROR: " and the text. Write failures are ignored.
void print_error_line(std::ostream& err, std::string_view text);

}  // namespace lumivale::cli
