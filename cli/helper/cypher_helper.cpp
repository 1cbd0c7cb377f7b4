#include "cli/helper/cypher_helper.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cli/helper/highlight.h"
#include "cli/helper/keywords.h"

namespace lumivale::cli::helper {
namespace {

constexpr std::string_view kPromptColour = "\x1b[1;32m";

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, std::string_view prefix, char (*fold)(char)) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

// The code point that ends at byte `end` (moved to its start); negative for bytes that are not
// UTF-8.
int prev_cp(std::string_view text, std::size_t& end) {
  UChar32 c;
  auto pos = static_cast<std::int32_t>(end);
  U8_PREV(text.data(), 0, pos, c);
  end = static_cast<std::size_t>(pos);
  return c;
}

bool is_space(int cp) { return cp >= 0 && u_isUWhiteSpace(cp); }

}  // namespace

editor::Completion complete_cypher(std::string_view entry, std::size_t cursor,
                                   const SharedSchemaNames& names) {
  editor::Completion result;
  if (cursor > entry.size()) cursor = entry.size();
  std::size_t start = cursor;
  bool after_dot = false;
  while (start > 0) {
    std::size_t at = start;
    const int c = prev_cp(entry, at);
    if (!is_word_char(c)) {
      after_dot = c == '.';
      break;
    }
    start = at;
  }
  result.start = start;
  // ":he" at the start of the input: the shell's own commands, in any letter case.
  if (!after_dot && start > 0 && entry[start - 1] == ':' &&
      entry.find_first_not_of(" \t\r\n") == start - 1) {
    result.start = start - 1;
    const std::string_view typed = entry.substr(start - 1, cursor - start + 1);
    std::vector<std::string_view> commands;
    for (std::string_view command : kColonCommands) {
      if (starts_with_folded(command, typed, ascii_lower)) commands.push_back(command);
    }
    std::stable_sort(commands.begin(), commands.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); });
    for (std::string_view command : commands) {
      result.candidates.push_back({std::string(command), std::string(command)});
    }
    return result;
  }
  const std::string_view word = entry.substr(start, cursor - start);
  if (word.empty() && !after_dot) return result;
  if (!after_dot) {
    for (std::string_view k : kCompletionKeywords) {
      if (starts_with_folded(k, word, ascii_upper)) {
        result.candidates.push_back({std::string(k), std::string(k)});
      }
    }
  }
  names.read([&](const std::vector<std::string>& list) {
    for (const std::string& name : list) {
      if (word.empty() || starts_with_folded(name, word, ascii_lower)) {
        result.candidates.push_back({name, name});
      }
    }
  });
  return result;
}

editor::Validity validate_entry(std::string_view entry) {
  std::size_t begin = 0;
  while (begin < entry.size()) {
    std::size_t next = begin;
    UChar32 c;
    auto pos = static_cast<std::int32_t>(next);
    U8_NEXT(entry.data(), pos, static_cast<std::int32_t>(entry.size()), c);
    if (!is_space(c)) break;
    begin = static_cast<std::size_t>(pos);
  }
  std::size_t end = entry.size();
  while (end > begin) {
    std::size_t at = end;
    if (!is_space(prev_cp(entry, at))) break;
    end = at;
  }
  const std::string_view trimmed = entry.substr(begin, end - begin);
  if (trimmed.empty() || trimmed.front() == ':' || trimmed.back() == ';') {
    return editor::Validity::kComplete;
  }
  return editor::Validity::kIncomplete;
}

std::string CypherHelper::highlight(std::string_view entry, std::size_t) const {
  return highlight_cypher(entry, highlight_enabled_);
}

std::string CypherHelper::highlight_prompt(std::string_view prompt, bool is_default) const {
  if (!is_default) return std::string(prompt);
  std::string out;
  out.reserve(prompt.size() + 12);
  out += kPromptColour;
  out += prompt;
  out += kColourReset;
  return out;
}

bool CypherHelper::wants_full_redraw(std::string_view, std::size_t, editor::EditKind) const {
  return highlight_enabled_;
}

std::optional<std::string> CypherHelper::hint(std::string_view, std::size_t) const {
  return std::nullopt;
}

std::string CypherHelper::highlight_candidate(std::string_view candidate) const {
  return std::string(candidate);
}

editor::Completion CypherHelper::complete(std::string_view entry, std::size_t cursor) const {
  return complete_cypher(entry, cursor, names_);
}

editor::Validity CypherHelper::validate(std::string_view entry) const {
  return validate_entry(entry);
}

}  // namespace lumivale::cli::helper
