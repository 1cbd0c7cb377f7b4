// Regular-expression replacement: string.regexReplace, and the reference expansion and
// replace-all loop it shares with the apoc.text replacement functions.
#pragma once

#include <re2/re2.h>

#include <span>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::functions {

// The body for (text, pattern, replacement); the count was checked by the dispatcher. The pattern
// is compiled on each call and released when the call ends.
CypherValue regex_replace(std::span<const CypherValue> args);

// Appends `replacement` for one match whose groups are `groups` (group 0 the whole match):
// ${ref} and $ref (ref the longest run of ASCII letters, digits and "_") insert the text of the
// group of that number or name, nothing for a group the pattern lacks or that took no part; $$
// inserts "$"; every other character, a backslash included, is copied.
void expand_references(std::string& out, std::string_view replacement, const re2::RE2& re,
                       std::span<const re2::StringPiece> groups);

// `text` with every match of `re` replaced by the expanded replacement, matches taken left to
// right without overlap; after an empty match the scan moves on by one whole character.
std::string replace_matches(std::string_view text, const re2::RE2& re,
                            std::string_view replacement);

}  // namespace lumivale::cypher::functions
