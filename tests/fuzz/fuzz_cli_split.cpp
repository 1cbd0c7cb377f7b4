// Text as the shell reads it from a file or a pipe, cut into statements. Every piece is a view into
// the text, in order and apart from the others, trimmed and not empty; cutting a piece again gives
// that piece alone; and the pieces written back one per line with ";" lines between them cut into
// the same pieces (a ";" on its own line ends any comment, and only the last piece can hold an
// unterminated string).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/util/split_statements.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

std::vector<std::string> as_strings(const std::vector<std::string_view>& pieces) {
  return {pieces.begin(), pieces.end()};
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale;
  using namespace lumivale::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> pieces = cli::split_statements(text);
  const char* end_of_last = text.data();
  for (std::string_view piece : pieces) {
    require(!piece.empty(), "an empty statement");
    require(piece.data() >= end_of_last && piece.data() + piece.size() <= text.data() + text.size(),
            "a statement outside the text or out of order");
    end_of_last = piece.data() + piece.size();
    require(cli::trim_white_space(piece) == piece, "a statement with white space at an end");
    const std::vector<std::string_view> again = cli::split_statements(piece);
    require(again.size() == 1 && again[0] == piece, "a statement that cuts into others");
  }
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) joined += "\n;\n";
    joined += pieces[i];
  }
  require(as_strings(cli::split_statements(joined)) == as_strings(pieces),
          "the statements written back cut differently");
  return 0;
}
