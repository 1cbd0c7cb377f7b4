// A script as the script-import route receives it, cut into statements by the splitter that
// follows the lexer's rules. Where the lexer reads the whole script, the cuts are exactly its ";"
// tokens: each statement is the text between two of them, trimmed, and a stretch without tokens
// (only white space and comments) is no statement. Whatever the text, the pieces are trimmed,
// non-empty views in order, each cuts into itself alone, and written back one per line with ";"
// lines between them they cut the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/lexer/lexer.h"
#include "cypher/lexer/split_statements.h"
#include "cypher/unicode_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

// The statements the lexer's tokens delimit, or none when the lexer refuses the text.
std::optional<std::vector<std::string_view>> lexer_statements(std::string_view text) {
  std::vector<cypher::SpannedToken> tokens;
  try {
    tokens = cypher::tokenize(text);
  } catch (const cypher::CypherError&) {
    return std::nullopt;
  }
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool has_token = false;
  for (const cypher::SpannedToken& t : tokens) {
    const bool end = t.token.kind() == cypher::TokenKind::Eof;
    if (end || t.token.kind() == cypher::TokenKind::Semicolon) {
      const std::size_t stop = end ? text.size() : t.start;
      if (has_token) out.push_back(cypher::trim_white_space(text.substr(start, stop - start)));
      start = t.end;
      has_token = false;
    } else {
      has_token = true;
    }
  }
  return out;
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale;
  using namespace lumivale::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> pieces = cypher::split_statements(text);
  if (auto expected = lexer_statements(text)) {
    require(std::equal(expected->begin(), expected->end(), pieces.begin(), pieces.end()),
            "cuts where the lexer ends no statement");
  }
  check_statement_pieces(text, pieces, cypher::split_statements, cypher::trim_white_space);
  return 0;
}
