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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale;
  using namespace lumivale::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> pieces = cli::split_statements(text);
  check_statement_pieces(text, pieces, cli::split_statements, cli::trim_white_space);
  return 0;
}
