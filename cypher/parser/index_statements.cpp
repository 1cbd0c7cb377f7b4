// CREATE INDEX in its short and FOR forms, CREATE RANGE/TEXT/POINT/VECTOR/FULLTEXT/LOOKUP INDEX,
// CREATE EDGE INDEX and the DROP forms. Nothing is checked against a graph here: the schema
// commands decide whether the index exists, using the IF [NOT] EXISTS flags carried along.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/index_options.h"
#include "cypher/parser/schema_rules.h"
#include "cypher/parser/statement.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {
namespace {

constexpr std::string_view kLookupMessage =
    "LOOKUP INDEX is not required \xE2\x80\x94 Lumivale indexes labels and relationship types "
    "automatically";
constexpr std::string_view kRelationshipVectorMessage =
    "relationship vector indexes are not supported yet \xE2\x80\x94 vector indexes are node-only";
constexpr std::string_view kMultiLabelVectorMessage =
    "multi-label vector indexes are not supported yet \xE2\x80\x94 create one index per label";
constexpr std::string_view kRelationshipFulltextMessage =
    "relationship full-text indexes are not supported yet \xE2\x80\x94 full-text indexes are "
    "node-only";

// name [IF NOT EXISTS] FOR (v: for the kinds that index nodes only; the cursor is left on the
// first label. `relationship_message` refuses a relationship target.
NamedSchemaHead parse_node_only_head(Parser& p, std::string_view relationship_message) {
  NamedSchemaHead head = parse_named_schema_head(p);
  if (p.check(TokenKind::RParen)) p.fail_here(std::string(relationship_message));
  p.expect_name();
  p.expect(TokenKind::Colon);
  return head;
}

// ON ( v.p [, v.p ...] ): one or more property names.
std::vector<std::string> parse_on_properties(Parser& p) {
  p.expect(TokenKind::On);
  p.expect(TokenKind::LParen);
  std::vector<std::string> properties;
  while (true) {
    properties.push_back(parse_property_of_variable(p));
    if (p.eat(TokenKind::Comma)) continue;
    p.expect(TokenKind::RParen);
    return properties;
  }
}

std::string parse_single_on_property(Parser& p) {
  std::vector<std::string> properties = parse_on_properties(p);
  if (properties.size() > 1) {
    p.fail_here("composite properties are not supported for this index type");
  }
  return std::move(properties.front());
}

// [name] [IF NOT EXISTS] FOR target ON (v.p, ...), after CREATE [RANGE] INDEX.
ast::Statement parse_index_definition(Parser& p) {
  std::optional<std::string> name;
  if (!p.check(TokenKind::For)) name = p.expect_name_or_parameter();
  const bool if_not_exists = parse_if_not_exists(p, IfWord::Unicode);
  p.expect(TokenKind::For);
  p.expect(TokenKind::LParen);
  SchemaTarget target = parse_schema_target(p);
  std::vector<std::string> properties = parse_on_properties(p);
  std::string first = std::move(properties.front());
  properties.erase(properties.begin());
  if (!name) name = "index_" + target.name + "_" + first;
  if (target.relationship) {
    return {ast::CreateEdgeIndex{std::move(*name), std::move(target.name), std::move(properties),
                                 std::move(first), if_not_exists}};
  }
  return {ast::CreateIndex{std::move(*name), std::move(target.name), std::move(first),
                           std::move(properties), if_not_exists}};
}

// name [IF NOT EXISTS] FOR target ON (v.p) [OPTIONS value], after CREATE TEXT|POINT INDEX. On
// relationships both kinds become a plain relationship property index.
template <typename NodeIndex>
ast::Statement parse_single_property_index(Parser& p) {
  NamedSchemaHead head = parse_named_schema_head(p);
  SchemaTarget target = parse_schema_target(p);
  std::string property = parse_single_on_property(p);
  if (target.relationship) {
    return {ast::CreateEdgeIndex{
        std::move(head.name), std::move(target.name), {}, std::move(property), head.if_not_exists}};
  }
  if (token_is_word(p.current().token, "options")) {
    p.advance();
    skip_option_value(p);
  }
  return {NodeIndex{std::move(head.name), std::move(target.name), std::move(property),
                    head.if_not_exists}};
}

// name [IF NOT EXISTS] FOR (v:L1|:L2...) ON [EACH] [v.p, ...] [OPTIONS map].
ast::Statement parse_fulltext_index(Parser& p) {
  ast::CreateFulltextIndex index;
  NamedSchemaHead head = parse_node_only_head(p, kRelationshipFulltextMessage);
  index.name = std::move(head.name);
  index.if_not_exists = head.if_not_exists;
  index.labels.push_back(p.expect_name());
  while (p.eat(TokenKind::Pipe)) {
    p.eat(TokenKind::Colon);
    index.labels.push_back(p.expect_name());
  }
  p.expect(TokenKind::RParen);
  p.expect(TokenKind::On);
  if (token_is_word(p.current().token, "each")) p.advance();
  p.expect(TokenKind::LBracket);
  do {
    index.properties.push_back(parse_property_of_variable(p));
  } while (p.eat(TokenKind::Comma));
  p.expect(TokenKind::RBracket);
  if (token_is_word(p.current().token, "options")) {
    p.advance();
    parse_fulltext_options(p, index);
  }
  return {std::move(index)};
}

}  // namespace

ast::Statement parse_create_edge_index(Parser& p) {
  p.expect(TokenKind::Create);
  p.advance();  // EDGE
  p.expect(TokenKind::Index);
  p.expect(TokenKind::On);
  p.expect(TokenKind::Colon);
  ast::CreateEdgeIndex index;
  index.rel_type = p.expect_name();
  index.name = "eidx_" + index.rel_type;
  if (p.eat(TokenKind::LParen)) {
    index.property = p.expect_name();
    p.expect(TokenKind::RParen);
    index.name += "_" + *index.property;
  }
  return {std::move(index)};
}

ast::Statement parse_drop_edge_index(Parser& p) {
  p.expect(TokenKind::Drop);
  p.advance();  // EDGE
  p.expect(TokenKind::Index);
  return {ast::DropEdgeIndex{p.expect_name()}};
}

ast::Statement parse_create_vector_index(Parser& p) {
  p.expect(TokenKind::Create);
  p.advance();  // VECTOR
  p.expect(TokenKind::Index);
  ast::CreateVectorIndex index;
  NamedSchemaHead head = parse_node_only_head(p, kRelationshipVectorMessage);
  index.name = std::move(head.name);
  index.if_not_exists = head.if_not_exists;
  index.label = p.expect_name();
  if (p.check(TokenKind::Pipe)) p.fail_here(std::string(kMultiLabelVectorMessage));
  p.expect(TokenKind::RParen);
  p.expect(TokenKind::On);
  const bool parenthesised = p.eat(TokenKind::LParen);
  index.property = parse_property_of_variable(p);
  if (parenthesised) p.expect(TokenKind::RParen);
  if (token_is_word(p.current().token, "options")) {
    p.advance();
    parse_vector_options(p, index);
  }
  return {std::move(index)};
}

ast::Statement parse_create_typed_index(Parser& p) {
  p.expect(TokenKind::Create);
  const std::string kind = unicode_upper(p.current().token.text());
  p.advance();
  p.expect(TokenKind::Index);
  if (kind == "TEXT") return parse_single_property_index<ast::CreateTextIndex>(p);
  if (kind == "POINT") return parse_single_property_index<ast::CreatePointIndex>(p);
  if (kind == "FULLTEXT") return parse_fulltext_index(p);
  if (kind == "LOOKUP") p.fail_here(std::string(kLookupMessage));
  return parse_index_definition(p);  // RANGE
}

ast::Statement parse_create_index(Parser& p) {
  p.expect(TokenKind::Create);
  p.expect(TokenKind::Index);
  if (!p.eat(TokenKind::On)) return parse_index_definition(p);
  // The short form: CREATE INDEX ON :Label(property).
  p.expect(TokenKind::Colon);
  ast::CreateIndex index;
  index.label = p.expect_name();
  p.expect(TokenKind::LParen);
  index.property = p.expect_name();
  p.expect(TokenKind::RParen);
  index.name = "idx_" + index.label + "_" + index.property;
  return {std::move(index)};
}

ast::Statement parse_drop_index(Parser& p) {
  return parse_drop_by_name<ast::DropIndex>(p, TokenKind::Index);
}

}  // namespace lumivale::cypher
