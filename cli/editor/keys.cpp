#include "cli/editor/keys.h"

namespace lumivale::cli::editor {
namespace {

using Kind = platform::TerminalEvent::Kind;

Key from_final(char final, const std::string& params) {
  switch (final) {
    case 'A': return {KeyCode::kUp, 0, {}};
    case 'B': return {KeyCode::kDown, 0, {}};
    case 'C': return {KeyCode::kRight, 0, {}};
    case 'D': return {KeyCode::kLeft, 0, {}};
    case 'H': return {KeyCode::kHome, 0, {}};
    case 'F': return {KeyCode::kEnd, 0, {}};
    case '~': {
      const std::string first = params.substr(0, params.find(';'));
      if (first == "1" || first == "7") return {KeyCode::kHome, 0, {}};
      if (first == "4" || first == "8") return {KeyCode::kEnd, 0, {}};
      if (first == "3") return {KeyCode::kDelete, 0, {}};
      return {KeyCode::kUnknown, 0, {}};
    }
    default:
      return {KeyCode::kUnknown, 0, {}};
  }
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

platform::TerminalEvent KeyReader::next(int timeout_ms) {
  if (has_pushed_) {
    has_pushed_ = false;
    return std::move(pushed_);
  }
  return read_event_(timeout_ms);
}

Key KeyReader::read() {
  const platform::TerminalEvent ev = next(-1);
  switch (ev.kind) {
    case Kind::kByte: break;
    case Kind::kRedraw: return {KeyCode::kRedraw, 0, {}};
    case Kind::kEnd: return {KeyCode::kEndOfInput, 0, {}};
    case Kind::kError: return {KeyCode::kError, 0, ev.error};
    case Kind::kTimeout: return {KeyCode::kUnknown, 0, {}};
  }
  const unsigned char b = ev.byte;
  if (b == '\r' || b == '\n') return {KeyCode::kEnter, 0, {}};
  if (b == '\t') return {KeyCode::kTab, 0, {}};
  if (b == 0x7F || b == 0x08) return {KeyCode::kBackspace, 0, {}};
  if (b == 0x1B) {
    const platform::TerminalEvent after = next(kEscapeWaitMs);
    if (after.kind != Kind::kByte) {
      if (after.kind != Kind::kTimeout) {
        pushed_ = after;
        has_pushed_ = true;
      }
      return {KeyCode::kEscape, 0, {}};
    }
    if (after.byte == '[' || after.byte == 'O') {
      const bool ss3 = after.byte == 'O';
      std::string params;
      for (;;) {
        const platform::TerminalEvent p = next(kEscapeWaitMs);
        if (p.kind != Kind::kByte) return {KeyCode::kUnknown, 0, {}};
        const auto c = static_cast<char>(p.byte);
        if (!ss3 && p.byte >= 0x20 && p.byte < 0x40) {  // parameter and intermediate bytes
          if (params.size() < 16) params += c;
          continue;
        }
        return from_final(c, params);
      }
    }
    if (after.byte == 0x7F || after.byte == 0x08) return {KeyCode::kAlt, '\b', {}};
    char c = static_cast<char>(after.byte);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return {KeyCode::kAlt, c, {}};
  }
  if (b < 0x20) return {KeyCode::kCtrl, static_cast<char>(b + 'a' - 1), {}};
  Key key{KeyCode::kText, 0, std::string(1, static_cast<char>(b))};
  const std::size_t len = utf8_length(b);
  for (std::size_t i = 1; i < len; ++i) {
    const platform::TerminalEvent more = next(kEscapeWaitMs);
    if (more.kind != Kind::kByte || (more.byte & 0xC0) != 0x80) {
      // A broken character: its bytes so far are text, the rest is the next key.
      pushed_ = more;
      has_pushed_ = true;
      break;
    }
    key.text += static_cast<char>(more.byte);
  }
  return key;
}

}  // namespace lumivale::cli::editor
