// The string functions: positions and lengths in characters, splitting, replacing, joining,
// searching, trimming, case mapping and normalisation.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// The body of a string function; the count was checked by the dispatcher.
CypherValue string_function(std::string_view name, StringOp op, std::span<const CypherValue> args);

// The one-argument text functions (trim family, case mapping): null gives null, a STRING its
// transformed text, any other kind "expected string, got {TYPE}".
CypherValue string_unary_body(StringOp op, const CypherValue& value);

// `text` in the form named by `form` (ASCII letters upper-cased first); an unknown form fails.
std::string normalize_text(std::string_view text, std::string_view form);

// Byte position after `count` characters from byte `from` (the end when the text is shorter).
std::size_t skip_chars(std::string_view text, std::size_t from, std::uint64_t count);
// Number of characters of a UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace lumivale::cypher::functions
