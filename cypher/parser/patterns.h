// The graph-pattern grammar shared by MATCH, CREATE, MERGE, pattern predicates, comprehensions
// and subquery bodies: pattern parts with their path selectors and modes, node and relationship
// patterns, hop ranges, quantifiers and quantified groups.
#pragma once

#include <optional>
#include <string_view>

#include "cypher/ast/pattern.h"
#include "cypher/parser/parser.h"

namespace lumivale::cypher {

// An identifier (quoted or not) whose whole text is `word`, ASCII letters without regard to
// case; a keyword token never matches. Consumes nothing.
bool token_is_word(const Token& token, std::string_view word);

// Comma-separated pattern parts; never empty.
ast::Pattern parse_pattern_list(Parser& p);
// Each rule fills a node the caller owns, so that large nodes are built where they stay.
// Path variable, selector, path mode and shortestPath wrapper, the element, then the shape the
// selector requires.
void parse_pattern_part_into(Parser& p, ast::PatternPart& part);
// A node pattern followed by relationship steps and quantified groups.
void parse_pattern_element_into(Parser& p, ast::PatternElement& element);
// `(` variable labels properties WHERE `)`.
void parse_node_pattern_into(Parser& p, ast::NodePattern& node);
// `<-`/`-` details `-`/`->` and a trailing quantifier; the cursor is on `<` or `-`.
void parse_rel_pattern_into(Parser& p, ast::RelPattern& rel);
// The bounds after `*`: always present; bounds not written stay absent.
ast::HopRange parse_hop_range(Parser& p);
// `{m,n}`, `+` or `*` after a relationship or a quantified group; absent (nothing consumed)
// for any other token.
std::optional<ast::HopRange> parse_quantifier(Parser& p);
// `((inner)-[rel]->(inner)){m,n}` and the node after it, appended to `element` as one step whose
// relationship carries the group's quantifier; the cursor is on the first `(`.
void parse_quantified_group(Parser& p, ast::PatternElement& element);

}  // namespace lumivale::cypher
