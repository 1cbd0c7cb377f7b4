// Cutting a script into its statements where the engine would end each one: at a ";" outside
// string literals (escapes included), backtick names and comments.
#pragma once

#include <string_view>
#include <vector>

namespace lumivale::cypher {

// The statements of `script` in order, as views into it, each trimmed of White_Space. A piece
// holding nothing but white space and comments is no statement. An unterminated literal, name
// or block comment runs to the end of the script (the statement then fails to lex). One pass,
// no recursion.
std::vector<std::string_view> split_statements(std::string_view script);

}  // namespace lumivale::cypher
