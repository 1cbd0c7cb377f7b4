#include "server/admin_statements/command_text.h"

#include <algorithm>

#include "cypher/unicode_text.h"

namespace lumivale::server::admin {

namespace {

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

}  // namespace

std::string command_text(std::string_view statement) {
  return std::string(cypher::trim_white_space(cypher::unicode_upper(statement)));
}

bool matches_exactly(std::string_view command, std::string_view words) {
  return command == words || (command.size() == words.size() + 1 && command.starts_with(words) &&
                              command.back() == ';');
}

std::string_view command_argument(std::string_view text, std::size_t prefix) {
  std::string_view r = cypher::trim_white_space(text.substr(std::min(prefix, text.size())));
  while (!r.empty() && r.back() == ';') r.remove_suffix(1);
  return cypher::trim_white_space(r);
}

std::optional<std::pair<std::string_view, std::string_view>> split_first_word(
    std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  if (end == text.size()) return std::nullopt;
  return std::make_pair(text.substr(0, end), cypher::trim_white_space(text.substr(end)));
}

std::optional<std::pair<std::string, std::string_view>> split_first_name(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() != '`') {
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    return std::make_pair(std::string(text.substr(0, end)),
                          cypher::trim_white_space(text.substr(end)));
  }
  std::string name;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '`') {
      name += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '`') {
      name += '`';
      ++i;
    } else {
      return std::make_pair(std::move(name), cypher::trim_white_space(text.substr(i + 1)));
    }
  }
  return std::nullopt;
}

std::optional<std::string> extract_password(std::string_view statement) {
  static constexpr std::string_view kKey = "SET PASSWORD";
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i + kKey.size() <= statement.size() && at == std::string_view::npos;
       ++i) {
    if (cypher::equals_ascii_ci(statement.substr(i, kKey.size()), kKey)) at = i;
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = cypher::trim_white_space(statement.substr(at + kKey.size()));
  if (rest.empty() || rest.front() != '\'') return std::nullopt;
  const std::size_t close = rest.find('\'', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(1, close - 1));
}

}  // namespace lumivale::server::admin
