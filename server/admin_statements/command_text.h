// How the server's own statements read their text. Keywords are matched on the command text, the
// statement trimmed and upper-cased in full Unicode; names are cut from that text, passwords and
// file paths from the statement as sent, so they keep their case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivale::server::admin {

// The statement trimmed of white space and upper-cased in full Unicode.
std::string command_text(std::string_view statement);

// Whether the command text `command` is `words` exactly, or `words` and one ";".
bool matches_exactly(std::string_view command, std::string_view words);

// The argument of a prefix command: `text` after its first `prefix` bytes, trimmed, every
// trailing ";" removed, trimmed again.
std::string_view command_argument(std::string_view text, std::size_t prefix);

// `text` up to its first white-space character, and the rest trimmed; none when `text` holds no
// white space.
std::optional<std::pair<std::string_view, std::string_view>> split_first_word(
    std::string_view text);

// A user name as written at the start of `text`: a word up to the first white space, or a name in
// backticks (a doubled backtick stands for one, the name may hold white space), and what follows
// it, trimmed. None for an empty text or a backtick left open.
std::optional<std::pair<std::string, std::string_view>> split_first_name(std::string_view text);

// The quoted text after the first "SET PASSWORD" (any ASCII letter case) of the statement as
// sent, keeping its case; none without a complete single-quoted text right after it. There is no
// escape: the next quote closes.
std::optional<std::string> extract_password(std::string_view statement);

}  // namespace lumivale::server::admin
