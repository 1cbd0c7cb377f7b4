// Pieces that the index, constraint and SHOW statement grammars share: the word tests for the
// non-keyword words they accept, IF [NOT] EXISTS, and the node and relationship targets of FOR.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/ast/statement.h"
#include "cypher/parser/parser.h"
#include "cypher/parser/patterns.h"

namespace lumivale::cypher {

// An identifier (quoted or not) whose text, upper-cased by the full Unicode mapping, is one of
// `words`. (token_is_word compares ASCII letters only.)
bool token_is_upper_word(const Token& token, std::initializer_list<std::string_view> words);

// The word after SHOW that opens SHOW ALL INDEXES or SHOW <type> INDEXES: ALL, or one of the
// index types TEXT, RANGE, POINT, VECTOR, LOOKUP and FULLTEXT.
bool is_show_index_type(const Token& word);
// The listing that a word after SHOW names (INDEXES, CONSTRAINT, TX, SETTING, ...); none for
// any other word.
std::optional<ast::ShowKind> show_listing_kind(const Token& word);

// How the word IF is recognised: the range-index definition upper-cases it with the full Unicode
// mapping, every other statement compares ASCII letters.
enum class IfWord { Ascii, Unicode };

// IF NOT EXISTS when the current token is the word IF; returns whether it was written. A
// statement that omits its optional name has already read IF as the name by the time this runs.
bool parse_if_not_exists(Parser& p, IfWord word = IfWord::Ascii);
// IF EXISTS after a DROP's name; returns whether it was written.
bool parse_if_exists(Parser& p);

// The opening shared by the named CREATE forms: name [IF NOT EXISTS] FOR `(`.
struct NamedSchemaHead {
  std::string name;  // a $parameter gives the parameter name marker and its name
  bool if_not_exists = false;
};
NamedSchemaHead parse_named_schema_head(Parser& p);

// DROP INDEX|CONSTRAINT name [IF EXISTS], cursor on DROP: a DropIndex or DropConstraint.
template <typename Drop>
ast::Statement parse_drop_by_name(Parser& p, TokenKind object) {
  p.expect(TokenKind::Drop);
  p.expect(object);
  Drop drop;
  drop.name = p.expect_name_or_parameter();
  drop.if_exists = parse_if_exists(p);
  return {std::move(drop)};
}

// v.p: the property name; the variable is dropped and not compared with the target's.
std::string parse_property_of_variable(Parser& p);

// The label or relationship type a FOR clause targets.
struct SchemaTarget {
  std::string name;
  bool relationship = false;
};

// After FOR `(`: `)-[r:T]-()` in any direction when the current token is `)`, else `v:L)`.
// Variables are read and dropped.
SchemaTarget parse_schema_target(Parser& p);

}  // namespace lumivale::cypher
