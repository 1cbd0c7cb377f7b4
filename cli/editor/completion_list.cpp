#include "cli/editor/completion_list.h"

#include <algorithm>

#include "cli/editor/text.h"

namespace lumivale::cli::editor {
namespace {

std::size_t text_width(std::string_view text) {
  std::size_t w = 0;
  std::size_t prev = 0;
  bool first = true;
  for (std::size_t b : grapheme_boundaries(text)) {
    if (!first) w += cluster_width(text.substr(prev, b - prev));
    first = false;
    prev = b;
  }
  return w;
}

std::string drawn(std::string_view text) {
  std::string out;
  append_display(out, text);
  return out;
}

}  // namespace

std::string longest_common_prefix(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  std::size_t n = texts.front().size();
  for (const std::string& t : texts) {
    std::size_t i = 0;
    while (i < n && i < t.size() && t[i] == texts.front()[i]) ++i;
    n = i;
  }
  // Never end inside a multi-byte character.
  while (n > 0 && n < texts.front().size() &&
         (static_cast<unsigned char>(texts.front()[n]) & 0xC0) == 0x80) {
    --n;
  }
  return texts.front().substr(0, n);
}

std::vector<std::string> list_rows(const std::vector<std::string>& texts, std::size_t columns) {
  std::vector<std::string> rows;
  if (texts.empty()) return rows;
  if (columns == 0) columns = 1;
  std::vector<std::size_t> widths;
  widths.reserve(texts.size());
  std::size_t widest = 0;
  for (const std::string& t : texts) {
    widths.push_back(text_width(t));
    widest = std::max(widest, widths.back());
  }
  const std::size_t cell = std::min(widest + 2, columns);
  const std::size_t per_row = std::max<std::size_t>(1, columns / cell);
  const std::size_t row_count = (texts.size() + per_row - 1) / per_row;
  rows.resize(row_count);
  for (std::size_t r = 0; r < row_count; ++r) {
    for (std::size_t c = 0; c < per_row; ++c) {
      const std::size_t i = c * row_count + r;
      if (i >= texts.size()) break;
      std::string& row = rows[r];
      row += drawn(texts[i]);
      const bool last = c + 1 == per_row || (c + 1) * row_count + r >= texts.size();
      if (!last && widths[i] < cell) row.append(cell - widths[i], ' ');
    }
  }
  return rows;
}

}  // namespace lumivale::cli::editor
