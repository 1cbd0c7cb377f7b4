// Pieces that the index, constraint and SHOW statement grammars share: the word tests for the
// non-keyword words they accept, IF [NOT] EXISTS, and the node and relationship targets of FOR.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "cypher/parser/parser.h"

namespace lumivale::cypher {

// An identifier (quoted or not) whose text equals `word`, ASCII letters without regard to case.
bool is_schema_word(const Token& token, std::string_view word);
// An identifier whose text, upper-cased by the full Unicode mapping, is one of `words`.
bool is_upper_schema_word(const Token& token, std::initializer_list<std::string_view> words);

// How the word IF is recognised: the range-index definition upper-cases it with the full Unicode
// mapping, every other statement compares ASCII letters.
enum class IfWord { Ascii, Unicode };

// IF NOT EXISTS when the current token is the word IF; returns whether it was written. A
// statement that omits its optional name has already read IF as the name by the time this runs.
bool parse_if_not_exists(Parser& p, IfWord word = IfWord::Ascii);
// IF EXISTS after a DROP's name; returns whether it was written.
bool parse_if_exists(Parser& p);

// The label or relationship type a FOR clause targets.
struct SchemaTarget {
  std::string name;
  bool relationship = false;
};

// After FOR `(`: `)-[r:T]-()` in any direction when the current token is `)`, else `v:L)`.
// Variables are read and dropped.
SchemaTarget parse_schema_target(Parser& p);

}  // namespace lumivale::cypher
