// The clauses that change the graph: CREATE, MERGE with its ON CREATE / ON MATCH actions, SET,
// REMOVE, DELETE, DETACH DELETE and FOREACH, whose body holds only these clauses.
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/clauses.h"
#include "cypher/parser/patterns.h"

namespace lumivale::cypher {
namespace {

ast::SetClause parse_set_clause(Parser& p);

// :A:$p:$(expr) after a SET or REMOVE variable; static and dynamic labels kept apart.
ast::LabelUpdate parse_label_list(Parser& p, std::string variable) {
  ast::LabelUpdate update{std::move(variable), {}, {}};
  while (p.eat(TokenKind::Colon)) {
    if (p.check(TokenKind::Parameter)) {
      update.dynamic_labels.emplace_back(ast::Parameter{p.current().token.text()});
      p.advance();
    } else if (p.eat(TokenKind::DollarLParen)) {
      update.dynamic_labels.push_back(parse_expression(p));
      p.expect(TokenKind::RParen);
    } else {
      update.labels.push_back(p.expect_name());
    }
  }
  return update;
}

ast::SetItem parse_set_item(Parser& p) {
  const bool parenthesised = p.eat(TokenKind::LParen);
  std::string variable = p.expect_name();
  if (parenthesised) p.expect(TokenKind::RParen);
  switch (p.current_kind()) {
    case TokenKind::Dot: {
      p.advance();
      std::string key = p.expect_name();
      p.expect(TokenKind::Eq);
      return ast::SetItem{ast::SetProperty{ast::PropertyAccess{std::move(variable), std::move(key)},
                                           parse_expression(p)}};
    }
    case TokenKind::LBracket: {
      p.advance();
      ast::Expr key = parse_expression(p);
      p.expect(TokenKind::RBracket);
      p.expect(TokenKind::Eq);
      return ast::SetItem{
          ast::SetDynamicProperty{std::move(variable), std::move(key), parse_expression(p)}};
    }
    case TokenKind::Colon:
      return ast::SetItem{parse_label_list(p, std::move(variable))};
    case TokenKind::Eq:
      p.advance();
      return ast::SetItem{ast::SetAllProperties{std::move(variable), parse_expression(p)}};
    case TokenKind::PlusEq:
      p.advance();
      return ast::SetItem{ast::SetMergeProperties{std::move(variable), parse_expression(p)}};
    default:
      p.fail_here("expected '.', '[', '=', '+=', or ':' in SET item, found " +
                  token_text(p.current().token));
  }
}

ast::SetClause parse_set_clause(Parser& p) {
  p.expect(TokenKind::Set);
  ast::SetClause set;
  do {
    set.items.push_back(parse_set_item(p));
  } while (p.eat(TokenKind::Comma));
  return set;
}

ast::RemoveItem parse_remove_item(Parser& p) {
  std::string variable = p.expect_name();
  if (p.check(TokenKind::Colon)) return ast::RemoveItem{parse_label_list(p, std::move(variable))};
  if (p.eat(TokenKind::Dot)) {
    return ast::RemoveItem{ast::PropertyAccess{std::move(variable), p.expect_name()}};
  }
  p.fail_here("expected '.' or ':' in REMOVE item, found " + token_text(p.current().token));
}

ast::RemoveClause parse_remove_clause(Parser& p) {
  p.expect(TokenKind::Remove);
  ast::RemoveClause remove;
  do {
    remove.items.push_back(parse_remove_item(p));
  } while (p.eat(TokenKind::Comma));
  return remove;
}

// The expressions after DELETE.
ast::DeleteClause parse_delete_exprs(Parser& p, bool detach) {
  ast::DeleteClause del{detach, {}};
  do {
    del.exprs.push_back(parse_expression(p));
  } while (p.eat(TokenKind::Comma));
  return del;
}

ast::MergeClause parse_merge_clause(Parser& p) {
  p.expect(TokenKind::Merge);
  ast::MergeClause merge{parse_pattern_list(p), std::nullopt, std::nullopt};
  while (p.eat(TokenKind::On)) {
    // A repeated action replaces the earlier one whole.
    if (p.eat(TokenKind::Match)) {
      merge.on_match = parse_set_clause(p);
    } else if (p.eat(TokenKind::Create)) {
      merge.on_create = parse_set_clause(p);
    } else {
      p.fail_here("expected CREATE or MATCH after ON, found " + token_text(p.current().token));
    }
  }
  return merge;
}

ast::ForEachClause parse_foreach_clause(Parser& p) {
  NestingGuard level(p);
  p.expect(TokenKind::Foreach);
  p.expect(TokenKind::LParen);
  std::string variable = p.expect_name();
  p.expect(TokenKind::In);
  ast::ForEachClause foreach{std::move(variable), parse_expression(p), {}};
  p.expect(TokenKind::Pipe);
  while (true) {
    switch (p.current_kind()) {
      case TokenKind::RParen:
        p.advance();
        return foreach;
      case TokenKind::Eof:
        p.fail_here("unterminated FOREACH: expected ')'");
      case TokenKind::Create:
      case TokenKind::Merge:
      case TokenKind::Set:
      case TokenKind::Remove:
      case TokenKind::Delete:
      case TokenKind::Detach:
      case TokenKind::Foreach:
        foreach
          .updates.push_back(parse_updating_clause(p));
        break;
      default:
        p.fail_here(
            "FOREACH body allows only updating clauses (CREATE/SET/MERGE/REMOVE/DELETE/FOREACH), "
            "got " +
            token_text(p.current().token));
    }
  }
}

}  // namespace

ast::Clause parse_updating_clause(Parser& p) {
  switch (p.current_kind()) {
    case TokenKind::Create:
      p.advance();
      return ast::CreateClause{parse_pattern_list(p)};
    case TokenKind::Merge:
      return parse_merge_clause(p);
    case TokenKind::Set:
      return parse_set_clause(p);
    case TokenKind::Remove:
      return parse_remove_clause(p);
    case TokenKind::Delete:
      p.advance();
      return parse_delete_exprs(p, false);
    case TokenKind::Detach:
      p.advance();
      p.expect(TokenKind::Delete);
      return parse_delete_exprs(p, true);
    case TokenKind::Foreach:
      return parse_foreach_clause(p);
    default:
      p.fail_here("unexpected token: " + token_text(p.current().token));
  }
}

}  // namespace lumivale::cypher
