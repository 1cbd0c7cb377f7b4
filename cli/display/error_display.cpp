#include "cli/display/error_display.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string>

namespace lumivale::cli {
namespace {

// Writes all of `text`, whatever happened to the lines before.
void put(std::ostream& err, std::string_view text) {
  err.clear();
  err.write(text.data(), static_cast<std::streamsize>(text.size()));
  err.flush();
  err.clear();
}

std::optional<std::uint64_t> digits_at(std::string_view message, std::size_t at) {
  std::size_t end = at;
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  if (end == at) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(message.data() + at, message.data() + end, value);
  if (ec != std::errc() || ptr != message.data() + end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> error_position(std::string_view message) {
  constexpr std::string_view kAt = "at position ";
  constexpr std::string_view kBare = "position ";
  if (const std::size_t at = message.find(kAt); at != std::string_view::npos) {
    return digits_at(message, at + kAt.size());
  }
  if (const std::size_t at = message.find(kBare); at != std::string_view::npos) {
    return digits_at(message, at + kBare.size());
  }
  return std::nullopt;
}

void print_query_error(std::ostream& err, std::string_view statement, std::string_view message) {
  print_error_line(err, message);
  const std::optional<std::uint64_t> position = error_position(message);
  if (!position) return;
  std::string lines = "  ";
  lines.append(statement);
  lines += "\n  ";
  lines.append(static_cast<std::size_t>(std::min<std::uint64_t>(*position, statement.size())), ' ');
  lines += "^\n";
  put(err, lines);
}

void print_error_line(std::ostream& err, std::string_view text) {
  std::string line = "ERROR: ";
  line.append(text);
  line += '\n';
  put(err, line);
}

}  // namespace lumivale::cli
