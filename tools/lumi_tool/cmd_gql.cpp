// lumi-inspect gql: how the GQL front end reads a text. `tokens` prints one token per line as
// "<start>..<end> <Kind>" and its payload; `expr` the syntax tree of one expression and `parse`
// that of a whole program, in their diagnostic text form; `lower` the Cypher statement a program
// runs as. Errors print as users see them, with
// exit 1.
#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <sstream>

#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "gql/gql_error.h"
#include "gql/gql_lexer/token.h"
#include "gql/gql_parser/parser.h"
#include "gql/runner/runner.h"
#include "gql/tree/diagnostic_text.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

// The shortest text that reads back, with ".0" when it would read as an integer.
std::string float_text(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, ec == std::errc() ? ptr : buf);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

void write_token(std::ostream& out, const gql::Token& t) {
  using gql::TokenKind;
  out << t.start << ".." << t.end << ' ' << gql::token_kind_name(t.kind);
  switch (t.kind) {
    case TokenKind::Integer:
      out << ' ' << t.integer();
      break;
    case TokenKind::Float:
      out << ' ' << float_text(t.floating());
      break;
    case TokenKind::Keyword:
      out << ' ' << t.text();
      break;
    case TokenKind::OverflowInt:
    case TokenKind::String:
    case TokenKind::Ident:
    case TokenKind::DelimitedIdent:
    case TokenKind::Param:
    case TokenKind::DelimitedParam:
      out << ' ';
      write_json_string(out, t.text());
      break;
    default:
      break;
  }
  out << '\n';
}

[[noreturn]] void fail_with(const std::vector<gql::GqlError>& errors) {
  std::cout << gql::render_gql_errors(errors) << '\n';
  throw Failure{"", 1};
}

void run_tokens(const std::string& text) {
  gql::TokenizeResult lexed = gql::tokenize_gql(text);
  if (!lexed.ok()) fail_with(lexed.errors);
  std::ostringstream out;
  for (const gql::Token& t : lexed.tokens) write_token(out, t);
  std::cout << out.str();
}

void run_expr(const std::string& text, bool multi_line) {
  gql::ExpressionParse parsed = gql::parse_expression_text(text);
  if (!parsed.expr) fail_with(parsed.errors);
  std::cout << gql::diagnostic_text(*parsed.expr, multi_line) << '\n';
}

void run_parse(const std::string& text, bool multi_line) {
  gql::ProgramParse parsed = gql::parse_gql_program(text);
  if (!parsed.program) fail_with(parsed.errors);
  std::cout << gql::diagnostic_text(*parsed.program, multi_line) << '\n';
}

// The lowered statement in the rendering `parse` uses, or the runner's error with exit 1.
void run_lower(const std::string& text) {
  std::string tree;
  try {
    cypher::ast::render_debug(gql::lower_gql_text(text), tree);
  } catch (const cypher::CypherError& e) {
    std::cout << e.what() << '\n';
    throw Failure{"", 1};
  }
  std::cout << tree << '\n';
}

const Registration reg("gql", "Show how the GQL front end reads a text", [](CLI::App& sub) {
  sub.require_subcommand(1);
  auto text = std::make_shared<std::string>();
  CLI::App* tokens = sub.add_subcommand("tokens", "Print the token list of a GQL text");
  tokens->add_option("text", *text, "The GQL text")->required();
  tokens->callback([text] { run_tokens(*text); });
  auto multi_line = std::make_shared<bool>(false);
  CLI::App* expr = sub.add_subcommand("expr", "Print the syntax tree of one GQL expression");
  expr->add_option("text", *text, "The expression")->required();
  expr->add_flag("--multi-line", *multi_line, "One field or item per line");
  expr->callback([text, multi_line] { run_expr(*text, *multi_line); });
  CLI::App* parse = sub.add_subcommand("parse", "Print the syntax tree of a GQL program");
  parse->add_option("text", *text, "The program")->required();
  parse->add_flag("--multi-line", *multi_line, "One field or item per line");
  parse->callback([text, multi_line] { run_parse(*text, *multi_line); });
  CLI::App* lower = sub.add_subcommand("lower", "Print the Cypher statement a GQL program runs as");
  lower->add_option("text", *text, "The program")->required();
  lower->callback([text] { run_lower(*text); });
});

}  // namespace
}  // namespace lumivale::tools
