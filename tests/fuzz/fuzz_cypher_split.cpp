// A script as the script-import route receives it, cut into statements by the splitter that
// follows the lexer's rules. Where the lexer reads the whole script, the cuts are exactly its ";"
// tokens: each statement is the text between two of them, trimmed, and a stretch without tokens
// (only white space and comments) is no statement. Whatever the text, the pieces are trimmed,
// non-empty views in order, each cuts into itself alone, and written back one per line with ";"
// lines between them they cut the same.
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

std::vector<std::string> as_strings(const std::vector<std::string_view>& pieces) {
  return {pieces.begin(), pieces.end()};
}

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
    require(as_strings(*expected) == as_strings(pieces), "cuts where the lexer ends no statement");
  }
  const char* end_of_last = text.data();
  for (std::string_view piece : pieces) {
    require(!piece.empty(), "an empty statement");
    require(piece.data() >= end_of_last && piece.data() + piece.size() <= text.data() + text.size(),
            "a statement outside the text or out of order");
    end_of_last = piece.data() + piece.size();
    require(cypher::trim_white_space(piece) == piece, "a statement with white space at an end");
    const std::vector<std::string_view> again = cypher::split_statements(piece);
    require(again.size() == 1 && again[0] == piece, "a statement that cuts into others");
  }
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) joined += "\n;\n";
    joined += pieces[i];
  }
  require(as_strings(cypher::split_statements(joined)) == as_strings(pieces),
          "the statements written back cut differently");
  return 0;
}
