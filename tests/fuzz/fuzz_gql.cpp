// GQL text through the lexer, the expression parser and the program parser. The lexer's tokens lie
// in order inside the text and end with one Eof at its end, its errors point inside the text, and
// the same text gives the same tokens; each parser answers a tree or errors, never both, with
// error spans inside the text; a tree's copy renders as the tree does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gql/gql_lexer/token.h"
#include "gql/gql_parser/parser.h"
#include "gql/tree/diagnostic_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

void check_errors(const std::vector<gql::GqlError>& errors, std::size_t size) {
  for (const gql::GqlError& e : errors) {
    require(e.start <= e.end && e.end <= size, "an error span outside the text");
    require(!e.message.empty(), "an error without a message");
  }
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale;
  using namespace lumivale::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const gql::TokenizeResult lexed = gql::tokenize_gql(text);
  check_errors(lexed.errors, size);
  if (lexed.ok()) {
    require(!lexed.tokens.empty(), "no tokens, not even Eof");
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < lexed.tokens.size(); ++i) {
      const gql::Token& t = lexed.tokens[i];
      require(t.start <= t.end && t.end <= size, "a token span outside the text");
      require(t.start >= previous_end, "tokens out of order or overlapping");
      previous_end = t.end;
      const bool eof = t.kind == gql::TokenKind::Eof;
      require(eof == (i + 1 == lexed.tokens.size()), "Eof not exactly the last token");
      if (eof) require(t.start == size && t.end == size, "Eof not at the end of the text");
    }
    const gql::TokenizeResult again = gql::tokenize_gql(text);
    require(again.tokens.size() == lexed.tokens.size(), "the same text lexed differently");
    for (std::size_t i = 0; i < again.tokens.size(); ++i) {
      require(again.tokens[i].kind == lexed.tokens[i].kind &&
                  again.tokens[i].start == lexed.tokens[i].start &&
                  again.tokens[i].end == lexed.tokens[i].end,
              "the same text lexed differently");
    }
  }

  const gql::ExpressionParse parsed = gql::parse_expression_text(text);
  require(parsed.expr.has_value() != !parsed.errors.empty(),
          "the parser answered both an expression and errors, or neither");
  check_errors(parsed.errors, size);
  if (parsed.expr) {
    require(lexed.ok(), "an expression from a text the lexer refused");
    const gql::Expr copy = *parsed.expr;
    require(gql::diagnostic_text(copy) == gql::diagnostic_text(*parsed.expr),
            "a copy renders differently");
  }

  const gql::ProgramParse program = gql::parse_gql_program(text);
  require(program.program.has_value() != !program.errors.empty(),
          "the program parser answered both a program and errors, or neither");
  check_errors(program.errors, size);
  if (program.program) {
    require(lexed.ok(), "a program from a text the lexer refused");
    const gql::GqlProgram copy = *program.program;
    require(gql::diagnostic_text(copy) == gql::diagnostic_text(*program.program),
            "a program's copy renders differently");
  } else if (lexed.ok()) {
    require(program.errors.size() == 1, "the program parser reported more than its first error");
  }
  return 0;
}
