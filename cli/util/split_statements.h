// Cutting a text of several Cypher statements into the statements, and the white-space trim the
// shell uses for statements and piped input.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace lumivale::cli {

// The statements of `text` in order: cut at every ";" outside what the engine reads as one
// token or comment: quoted strings ('...' or "...", a doubled quote or a backslash escape staying
// inside), backtick-quoted names (a doubled backtick staying inside), "//" comments (to the end
// of the line) and "/* */" comments. Each piece trimmed and non-empty, without its ";". A piece
// that holds nothing but comments and white space is dropped: sent alone it would only fail.
// Every other piece keeps its comments. Pieces are views into `text`. Never fails, whatever the
// text.
std::vector<std::string_view> split_statements(std::string_view text);

// `text` without white space (Unicode White_Space) at either end.
std::string_view trim_white_space(std::string_view text);

// The byte length of the white-space character `text` begins with, or 0.
std::size_t white_space_at_start(std::string_view text);

}  // namespace lumivale::cli
