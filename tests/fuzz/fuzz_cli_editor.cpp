// Bytes as the shell's line editor meets them: first byte picks the reader. Even: a history file,
// whose entries written back and read again are the same entries. Odd: keys typed at the
// terminal (a byte 0xFF standing for a pause longer than an escape sequence may take), decoded
// until the input ends: every key uses up input, so decoding always ends, and a character key
// carries its bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cli/editor/history.h"
#include "cli/editor/keys.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

namespace editor = cli::editor;

void check_history(std::string_view bytes) {
  const std::vector<std::string> entries = editor::parse_history_text(bytes);
  const std::deque<std::string> kept(entries.begin(), entries.end());
  const std::string written = editor::format_history_text(kept);
  require(written.starts_with("#V2\n"), "a history file without its mark");
  require(editor::parse_history_text(written) == entries,
          "history entries written and read back differ");
}

void check_keys(std::string_view bytes) {
  std::size_t at = 0;
  editor::KeyReader reader([&](int) {
    platform::TerminalEvent e;
    if (at >= bytes.size()) return e;  // end of input
    const auto b = static_cast<unsigned char>(bytes[at++]);
    if (b == 0xFF) {
      e.kind = platform::TerminalEvent::Kind::kTimeout;
      return e;
    }
    e.kind = platform::TerminalEvent::Kind::kByte;
    e.byte = b;
    return e;
  });
  // Each key takes at least one event, and the events run out.
  for (std::size_t keys = 0;; ++keys) {
    require(keys <= bytes.size() + 1, "more keys than input");
    const editor::Key key = reader.read();
    if (key.code == editor::KeyCode::kEndOfInput) break;
    if (key.code == editor::KeyCode::kText)
      require(!key.text.empty(), "a character key without text");
  }
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale::fuzz;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    check_history(rest);
  } else {
    check_keys(rest);
  }
  return 0;
}
