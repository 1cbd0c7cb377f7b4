// Steps and widths over the entry's text: the cursor moves by user-perceived characters
// (grapheme clusters), and the screen shows each as the columns a terminal gives it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::cli::editor {

// The byte offset of the grapheme-cluster boundary after / before `pos` (clamped to the text).
std::size_t next_grapheme(std::string_view text, std::size_t pos);
std::size_t prev_grapheme(std::string_view text, std::size_t pos);
// Every boundary of `text` in order, 0 and text.size() included.
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// Columns a cluster takes as drawn by append_display: a control character shows as ^X (two
// columns), bytes that are not UTF-8 as U+FFFD.
std::size_t cluster_width(std::string_view cluster);
// Appends the cluster's drawn form to `out`.
void append_display(std::string& out, std::string_view cluster);

// `coloured` made safe to write to a terminal: colour sequences (ESC [ digits ; m) pass, line
// feeds become CR LF, other control characters show as ^X and bytes that are not UTF-8 as U+FFFD.
std::string terminal_safe(std::string_view coloured);

}  // namespace lumivale::cli::editor
