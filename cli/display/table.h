// Drawn text tables: cell widths in terminal columns, cells of several lines, and fitting a table
// to a terminal by narrowing its widest columns and wrapping their cells.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::cli {

// Terminal columns the text takes: East Asian Wide and Fullwidth characters 2, combining marks,
// format and control characters 0, everything else 1 (a byte that is not UTF-8 counts 1).
std::size_t display_width(std::string_view text);

// The lines of `line` (no line break inside) wrapped to `width` columns (at least 1): broken at
// line-break opportunities (after blanks, between ideographs), and inside a word only where that
// word alone is wider than the column. Blanks at a break are dropped. Views into `line`.
std::vector<std::string_view> wrap_line(std::string_view line, std::size_t width);

// The content width of each column (borders and padding excluded). Without `terminal_width`, or
// when the natural widths fit, every column is as wide as its widest cell line; otherwise the
// widest columns are narrowed first until the table fits (each column keeps at least 1).
std::vector<std::size_t> fit_column_widths(const std::vector<std::size_t>& natural,
                                           std::optional<std::size_t> terminal_width);

// Appends the table: top border, header, "=" separator, rows with "-" separators between them,
// bottom border; one blank of padding on each side of a cell, text left-aligned, every line ending
// in "\n". Cells break into lines at "\n" and, when narrowed, wrap. With a `sink`, what collects
// in `out` is written there now and then (`out` keeps the rest).
void render_table(std::string& out, const std::vector<std::string>& header,
                  const std::vector<std::vector<std::string>>& rows,
                  std::optional<std::size_t> terminal_width, std::ostream* sink = nullptr);

}  // namespace lumivale::cli
