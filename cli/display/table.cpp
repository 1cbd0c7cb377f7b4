#include "cli/display/table.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <ostream>

namespace lumivale::cli {
namespace {

// How much drawn text collects before it goes to the sink.
constexpr std::size_t kSinkChunk = 1 << 16;

std::size_t code_point_width(UChar32 c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c < 0x7F) return 1;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  // Conjoining Hangul vowels and final consonants join the syllable before them.
  if (c >= 0x1160 && c <= 0x11FF) return 0;
  const int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
}

// True when every byte is printable ASCII (one column each); eight bytes at a time.
bool plain_ascii(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // A byte below 0x20, or one of 0x7F and above (a carry between bytes only gives a false
    // alarm, which the exact count below settles).
    const std::uint64_t low = (w - 0x20 * kOnes) & ~w & kHigh;
    const std::uint64_t high = (w | (w + kOnes)) & kHigh;
    if ((low | high) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

// The code point starting at `i` (advanced past it) and its width; a malformed byte counts 1.
std::size_t next_width(std::string_view text, std::size_t& i) {
  UChar32 c;
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(text.data(), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 1 : code_point_width(c);
}

std::string_view trim_trailing_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits `word` into pieces of at most `width` columns (a single wider character alone).
void hard_break(std::string_view word, std::size_t width, std::vector<std::string_view>& out,
                std::string_view& rest, std::size_t& rest_width) {
  std::size_t start = 0;
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < word.size()) {
    const std::size_t at = i;
    const std::size_t w = next_width(word, i);
    if (used + w > width && used > 0) {
      out.push_back(word.substr(start, at - start));
      start = at;
      used = 0;
    }
    used += w;
  }
  rest = word.substr(start);
  rest_width = used;
}

class LineBreaker {
 public:
  LineBreaker() {
    UErrorCode status = U_ZERO_ERROR;
    iter_ = ubrk_open(UBRK_LINE, "", nullptr, 0, &status);
    if (U_FAILURE(status)) iter_ = nullptr;
  }
  ~LineBreaker() {
    if (iter_ != nullptr) ubrk_close(iter_);
  }
  LineBreaker(const LineBreaker&) = delete;
  LineBreaker& operator=(const LineBreaker&) = delete;

  // Byte offsets of the break opportunities after 0, the end included. Plain ASCII text breaks
  // after each run of blanks, as the Unicode rules have it for words; other text asks ICU.
  void breaks(std::string_view text, std::vector<std::size_t>& out) {
    out.clear();
    if (iter_ != nullptr && !plain_ascii(text)) {
      UErrorCode status = U_ZERO_ERROR;
      UText* ut =
          utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
      if (U_SUCCESS(status)) ubrk_setUText(iter_, ut, &status);
      if (U_SUCCESS(status)) {
        for (std::int32_t b = ubrk_next(iter_); b != UBRK_DONE; b = ubrk_next(iter_)) {
          out.push_back(static_cast<std::size_t>(b));
        }
      }
      utext_close(ut);
      if (U_SUCCESS(status) && !out.empty() && out.back() == text.size()) return;
      out.clear();
    }
    // After each run of blanks.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ' && (i + 1 == text.size() || text[i + 1] != ' ')) out.push_back(i + 1);
    }
    if (out.empty() || out.back() != text.size()) out.push_back(text.size());
  }

 private:
  UBreakIterator* iter_ = nullptr;
};

LineBreaker& line_breaker() {
  thread_local LineBreaker breaker;
  return breaker;
}

void append_border(std::string& out, const std::vector<std::size_t>& widths, char edge, char fill,
                   char join) {
  out += edge;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) out += join;
    out.append(widths[c] + 2, fill);
  }
  out += edge;
  out += '\n';
}

// The lines of a cell, each at most `width` columns unless a single character is wider.
void cell_lines(std::string_view text, std::size_t width, bool wrap,
                std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (wrap && display_width(line) > width) {
      for (std::string_view piece : wrap_line(line, width)) out.push_back(piece);
    } else {
      out.push_back(line);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

void append_row(std::string& out, const std::vector<std::string>& cells,
                const std::vector<std::size_t>& widths, bool wrap,
                std::vector<std::vector<std::string_view>>& scratch) {
  const std::size_t columns = widths.size();
  scratch.resize(columns);
  std::size_t height = 1;
  for (std::size_t c = 0; c < columns; ++c) {
    cell_lines(c < cells.size() ? std::string_view(cells[c]) : std::string_view(), widths[c], wrap,
               scratch[c]);
    height = std::max(height, scratch[c].size());
  }
  for (std::size_t line = 0; line < height; ++line) {
    out += '|';
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out += '|';
      out += ' ';
      std::string_view text = line < scratch[c].size() ? scratch[c][line] : std::string_view();
      out.append(text);
      const std::size_t w = display_width(text);
      if (w < widths[c]) out.append(widths[c] - w, ' ');
      out += ' ';
    }
    out += "|\n";
  }
}

std::size_t natural_width(std::string_view text) {
  std::size_t widest = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    widest = std::max(widest, display_width(line));
    if (nl == std::string_view::npos) return widest;
    start = nl + 1;
  }
}

}  // namespace

std::size_t display_width(std::string_view text) {
  if (plain_ascii(text)) return text.size();
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) width += next_width(text, i);
  return width;
}

std::vector<std::string_view> wrap_line(std::string_view line, std::size_t width) {
  width = std::max<std::size_t>(width, 1);
  std::vector<std::string_view> out;
  thread_local std::vector<std::size_t> breaks;
  line_breaker().breaks(line, breaks);
  const bool ascii = plain_ascii(line);
  const auto width_of = [ascii](std::string_view text) {
    return ascii ? text.size() : display_width(text);
  };
  // The line being filled: [cur_start, cur_end), its width with and without trailing blanks.
  std::size_t cur_start = 0;
  std::size_t cur_end = 0;
  std::size_t cur_width = 0;
  bool cur_empty = true;
  std::size_t seg_start = 0;
  const auto flush = [&] {
    out.push_back(trim_trailing_blanks(line.substr(cur_start, cur_end - cur_start)));
    cur_empty = true;
    cur_width = 0;
  };
  for (std::size_t seg_end : breaks) {
    const std::string_view seg = line.substr(seg_start, seg_end - seg_start);
    const std::size_t seg_width = width_of(seg);
    const std::size_t seg_trim_width = width_of(trim_trailing_blanks(seg));
    if (!cur_empty && cur_width + seg_trim_width > width) flush();
    if (cur_empty) {
      if (seg_trim_width > width) {
        std::string_view rest;
        std::size_t rest_width = 0;
        hard_break(trim_trailing_blanks(seg), width, out, rest, rest_width);
        cur_start = static_cast<std::size_t>(rest.data() - line.data());
        cur_width = rest_width + (seg_width - seg_trim_width);
      } else {
        cur_start = seg_start;
        cur_width = seg_width;
      }
      cur_empty = false;
    } else {
      cur_width += seg_width;
    }
    cur_end = seg_end;
    seg_start = seg_end;
  }
  if (!cur_empty) flush();
  if (out.empty()) out.push_back(line.substr(0, 0));
  return out;
}

std::vector<std::size_t> fit_column_widths(const std::vector<std::size_t>& natural,
                                           std::optional<std::size_t> terminal_width) {
  std::vector<std::size_t> widths = natural;
  const std::size_t n = widths.size();
  if (!terminal_width || n == 0) return widths;
  const std::size_t frame = 3 * n + 1;
  const std::size_t available = *terminal_width > frame ? *terminal_width - frame : 0;
  const std::size_t total = std::accumulate(widths.begin(), widths.end(), std::size_t{0});
  if (total <= available) return widths;
  if (available <= n) {
    // Too narrow for anything better: one column each, and the terminal wraps the lines.
    std::fill(widths.begin(), widths.end(), 1);
    return widths;
  }
  // The largest cap c with sum(min(w, c)) <= available; what is left goes to the capped columns,
  // one column each, from the left.
  std::vector<std::size_t> sorted = widths;
  std::sort(sorted.begin(), sorted.end());
  std::size_t below = 0;  // sum of the widths under the cap
  std::size_t cap = 1;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t remaining = n - k;  // columns at or above sorted[k]
    const std::size_t c = (available - below) / remaining;
    if (c < sorted[k]) {
      cap = std::max<std::size_t>(c, 1);
      break;
    }
    below += sorted[k];
  }
  std::size_t used = 0;
  for (std::size_t& w : widths) {
    w = std::max<std::size_t>(std::min(w, cap), 1);
    used += w;
  }
  for (std::size_t c = 0; c < n && used < available; ++c) {
    if (natural[c] > widths[c]) {
      ++widths[c];
      ++used;
    }
  }
  return widths;
}

void render_table(std::string& out, const std::vector<std::string>& header,
                  const std::vector<std::vector<std::string>>& rows,
                  std::optional<std::size_t> terminal_width, std::ostream* sink) {
  const std::size_t columns = header.size();
  std::vector<std::size_t> natural(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) natural[c] = natural_width(header[c]);
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t c = 0; c < columns && c < row.size(); ++c) {
      natural[c] = std::max(natural[c], natural_width(row[c]));
    }
  }
  const std::vector<std::size_t> widths = fit_column_widths(natural, terminal_width);
  const bool wrap = widths != natural;
  std::vector<std::vector<std::string_view>> scratch;
  append_border(out, widths, '+', '-', '+');
  append_row(out, header, widths, wrap, scratch);
  append_border(out, widths, '+', '=', '+');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) append_border(out, widths, '|', '-', '+');
    append_row(out, rows[r], widths, wrap, scratch);
    if (sink != nullptr && out.size() >= kSinkChunk) {
      sink->write(out.data(), static_cast<std::streamsize>(out.size()));
      out.clear();
    }
  }
  append_border(out, widths, '+', '-', '+');
}

}  // namespace lumivale::cli
