// Block reading and record cutting, field splitting and the UTF-8 check of the CSV reader.
#include "admin/csv_input/csv_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lumivale::admin {

std::string csv_field_count_error(const CsvPosition& at, std::size_t fields, std::size_t expected) {
  return "CSV error: record " + std::to_string(at.record) + " (line: " + std::to_string(at.line) +
         ", byte: " + std::to_string(at.byte) + "): found record with " + std::to_string(fields) +
         " fields, but the previous record has " + std::to_string(expected) + " fields";
}

std::string csv_utf8_error(const CsvPosition& at, const Utf8Fault& fault) {
  const std::string field = std::to_string(fault.field);
  return "CSV parse error: record " + std::to_string(at.record) + " (line " +
         std::to_string(at.line) + ", field: " + field + ", byte: " + std::to_string(at.byte) +
         "): invalid utf-8: invalid UTF-8 in field " + field + " near byte index " +
         std::to_string(fault.index);
}

namespace {

// The quote, CR and LF bytes of one buffer in order, found 64 bytes at a time: the short records
// of a block share one look at their bytes.
class SpecialBytes {
 public:
  SpecialBytes(const char* buf, std::size_t size) : buf_(buf), size_(size) {}

  // The first quote, CR or LF at or after `from`; the size when there is none.
  std::size_t next(std::size_t from) {
    while (from < size_) {
      const std::size_t block = from & ~std::size_t{63};
      if (block != block_) load(block);
      const std::uint64_t bits = bits_ & (~std::uint64_t{0} << (from - block));
      if (bits != 0) return block + static_cast<std::size_t>(std::countr_zero(bits));
      from = block + 64;
    }
    return size_;
  }

 private:
  void load(std::size_t block) {
    block_ = block;
    const char* p = buf_ + block;
    bits_ = 0;
#ifdef __SSE2__
    if (block + 64 <= size_) {
      const __m128i quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
        bits_ |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)))
                 << (16 * k);
      }
      return;
    }
#endif
    const std::size_t n = std::min<std::size_t>(64, size_ - block);
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == '"' || p[i] == '\r' || p[i] == '\n') bits_ |= std::uint64_t{1} << i;
    }
  }

  const char* buf_;
  std::size_t size_;
  std::size_t block_ = ~std::size_t{0};
  std::uint64_t bits_ = 0;
};

// Line breaks in buf[from, to): a CR, or an LF that does not follow a CR. buf[from - 1] exists.
std::uint64_t line_breaks(const char* buf, std::size_t from, std::size_t to) {
  std::uint64_t n = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (buf[i] == '\r' || (buf[i] == '\n' && buf[i - 1] != '\r')) ++n;
  }
  return n;
}

// Where the record starting at `pos` ends: its line end, or `size` when the bytes end first (the
// record's end at the end of the file, else more must be read). Only the quote, CR and LF bytes
// need a look: a quote opens a quoted field only at the start of a field (after the delimiter or at
// the record's start), elsewhere it is an ordinary character.
std::size_t find_record_end(const char* buf, std::size_t pos, std::size_t size, char delim,
                            bool eof, SpecialBytes& specials, std::uint64_t& inner_lines,
                            std::optional<std::uint64_t>& open_quote) {
  open_quote.reset();
  std::size_t p = pos;
  while (true) {
    p = specials.next(p);
    if (p == size) return size;
    if (buf[p] != '"') return p;
    if (p != pos && buf[p - 1] != delim) {
      ++p;
      continue;
    }
    // A quoted field: to its closing quote, over doubled quotes and line breaks.
    const std::uint64_t quote_lines = inner_lines;
    ++p;
    while (true) {
      const void* hit = std::memchr(buf + p, '"', size - p);
      const std::size_t q = hit == nullptr ? size : static_cast<const char*>(hit) - buf;
      inner_lines += line_breaks(buf, p, q);
      // Unterminated so far (at the end of the file the field runs to the end), or a quote
      // whose next byte decides whether it is doubled.
      if (q == size || (q + 1 == size && !eof)) {
        // The lines before the quote, inside this record, for the error when the file ends here.
        if (q == size) open_quote = quote_lines;
        return size;
      }
      if (q + 1 < size && buf[q + 1] == '"') {
        p = q + 2;
        continue;
      }
      p = q + 1;
      break;
    }
  }
}

std::string record_too_long_error(std::uint64_t record, std::uint64_t line, std::uint64_t byte,
                                  std::uint64_t limit) {
  return "CSV error: record " + std::to_string(record) + " (line: " + std::to_string(line) +
         ", byte: " + std::to_string(byte) + "): record longer than " + std::to_string(limit) +
         " bytes";
}

}  // namespace

CsvBlockReader::CsvBlockReader(const std::filesystem::path& path, char delimiter,
                               std::size_t block_bytes, std::uint64_t max_record_bytes)
    : file_(platform::File::open(path, platform::OpenMode::kRead)),
      path_(path.string()),
      delimiter_(delimiter),
      block_bytes_(std::max<std::size_t>(block_bytes, 1)),
      max_record_bytes_(max_record_bytes) {
  size_ = file_.size();
}

void CsvBlockReader::fill(std::size_t want) {
  const std::uint64_t left = size_ - read_to_;
  std::size_t target = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
  const std::size_t old = buffer_.size();
  buffer_.resize(old + target);
  std::size_t got = 0;
  while (got < target) {
    const std::size_t n =
        file_.read(std::as_writable_bytes(std::span(buffer_.data() + old + got, target - got)));
    if (n == 0) {
      // The file shrank while it was read: what is there is all there is.
      size_ = read_to_ + got;
      break;
    }
    got += n;
  }
  buffer_.resize(old + got);
  read_to_ += got;
}

bool CsvBlockReader::next(CsvChunk& chunk) {
  chunk.data.clear();
  chunk.records.clear();
  if (scan_from_ > 0) {
    buffer_.erase(0, scan_from_);
    offset_ += scan_from_;
    scan_from_ = 0;
  }
  while (true) {
    if (read_to_ < size_) {
      // Twice the unfinished record's bytes (so a long record is scanned a bounded number of
      // times), but never so much that a record beyond the limit is buffered whole.
      const std::size_t pending = buffer_.size() - scan_from_;
      const std::uint64_t room =
          max_record_bytes_ + 2 - std::min<std::uint64_t>(pending, max_record_bytes_ + 1);
      fill(
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max(block_bytes_, pending), room)));
    }
    const bool eof = read_to_ >= size_;
    if (!bom_checked_) {
      if (buffer_.size() < 3 && !eof) continue;
      bom_checked_ = true;
      if (offset_ == 0 && buffer_.compare(0, 3, "\xEF\xBB\xBF") == 0) scan_from_ = 3;
    }

    const char* buf = buffer_.data();
    const std::size_t size = buffer_.size();
    const char delim = delimiter_;
    std::size_t pos = scan_from_;
    std::size_t handed = scan_from_;  // end of the last complete record or line break
    SpecialBytes specials(buf, size);
    // The counters live in locals while the records are cut: stores into the record list could
    // otherwise alias them.
    std::uint64_t line = line_;
    std::uint64_t record = next_record_;
    bool after_cr = after_cr_;
    const std::uint64_t offset = offset_;
    const std::uint64_t max_record = max_record_bytes_;
    std::vector<CsvRecordSpan>& records = chunk.records;
    while (pos < size) {
      const char c = buf[pos];
      if (c == '\n') {
        if (!after_cr) ++line;
        after_cr = false;
        handed = ++pos;
        continue;
      }
      if (c == '\r') {
        ++line;
        after_cr = true;
        handed = ++pos;
        continue;
      }
      after_cr = false;
      // The usual record: no quote or CR before the LF that ends it, and the LF taken along.
      if (const std::size_t q = specials.next(pos);
          q < size && buf[q] == '\n' && q - pos <= max_record) {
        records.push_back({pos, q, {record++, line++, offset + pos}});
        handed = pos = q + 1;
        continue;
      }
      // Any other record; find its end.
      std::uint64_t inner_lines = 0;
      std::optional<std::uint64_t> open_quote;
      std::size_t p =
          find_record_end(buf, pos, size, delim, eof, specials, inner_lines, open_quote);
      bool complete = p < size;
      if (p == size && eof) complete = true;
      if (p - pos > max_record) {
        throw CsvError(record_too_long_error(record, line, offset + pos, max_record));
      }
      if (p == size && eof && open_quote) {
        throw CsvError("CSV error: " + path_ + ": record " + std::to_string(record) + " (line: " +
                       std::to_string(line) + ", byte: " + std::to_string(offset + pos) +
                       "): a quoted field is not closed before the end of the file (the quote "
                       "opened on line " +
                       std::to_string(line + *open_quote) + ")");
      }
      if (!complete) break;
      records.push_back({pos, p, {record++, line, offset + pos}});
      line += inner_lines;
      handed = pos = p;  // the line end is taken by the loop above
    }
    line_ = line;
    next_record_ = record;
    after_cr_ = after_cr;
    scan_from_ = handed;
    if (!chunk.records.empty()) {
      // The records move out with the buffer; the unread tail stays.
      // The chunk's old storage becomes the next buffer: memory already touched stays in use.
      chunk.data.swap(buffer_);
      buffer_.assign(chunk.data, scan_from_, std::string::npos);
      chunk.data.resize(scan_from_);
      offset_ += scan_from_;
      scan_from_ = 0;
      return true;
    }
    if (eof) return false;
  }
}

namespace {

// Bit i set where byte i of the word (in memory order) is `c`.
std::uint64_t byte_matches(std::uint64_t word, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
  // The high bit of each byte that is zero in x, exactly (no carries between bytes).
  const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
  // Gather the eight high bits into the low byte.
  return ((zero >> 7) * 0x0102040810204080ULL) >> 56;
}

}  // namespace

void split_csv_record(std::string_view record, char delimiter,
                      std::vector<std::string_view>& fields, std::string& scratch) {
  fields.clear();
  scratch.clear();
  const char* rec = record.data();
  const std::size_t n = record.size();
#ifdef __SSE2__
  // A short record without quotes, the usual case, is split at the delimiters of one 64-byte
  // look at its bytes.
  if (n <= 64) {
    std::uint64_t delims = 0, quotes = 0;
    if (n >= 16) {
      const __m128i needle = _mm_set1_epi8(delimiter), quote = _mm_set1_epi8('"');
      auto look = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + at));
        delims |= static_cast<std::uint64_t>(
                      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle))))
                  << at;
        quotes |= static_cast<std::uint64_t>(
                      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))))
                  << at;
      };
      // Sixteen bytes at a time inside the record, the last look overlapping the one before.
      std::size_t at = 0;
      for (; at + 16 <= n; at += 16) look(at);
      if (at < n) look(n - 16);
    } else if (n >= 8) {
      // Two words, the second overlapping the first.
      std::uint64_t low, high;
      std::memcpy(&low, rec, 8);
      std::memcpy(&high, rec + n - 8, 8);
      delims = byte_matches(low, delimiter) | byte_matches(high, delimiter) << (n - 8);
      quotes = byte_matches(low, '"') | byte_matches(high, '"') << (n - 8);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        delims |= static_cast<std::uint64_t>(rec[i] == delimiter) << i;
        quotes |= static_cast<std::uint64_t>(rec[i] == '"') << i;
      }
    }
    if (quotes == 0) {
      std::size_t start = 0;
      for (std::uint64_t bits = delims; bits != 0; bits &= bits - 1) {
        const auto at = static_cast<std::size_t>(std::countr_zero(bits));
        fields.emplace_back(rec + start, at - start);
        start = at + 1;
      }
      fields.emplace_back(rec + start, n - start);
      return;
    }
  }
#endif
  // Unescaped text never outgrows the record, so views into scratch stay put.
  scratch.reserve(record.size());
  // Fields are short: a library call per field costs more than the search itself.
  auto find = [&](std::size_t from, char c) -> std::size_t {
#ifdef __SSE2__
    const __m128i needle = _mm_set1_epi8(c);
    while (from + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + from));
      const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
      if (bits != 0) return from + static_cast<std::size_t>(__builtin_ctz(bits));
      from += 16;
    }
#endif
    for (; from < n; ++from) {
      if (rec[from] == c) return from;
    }
    return n;
  };
  std::size_t p = 0;
  while (true) {
    if (p < n && rec[p] == '"') {
      const std::size_t first = scratch.size();
      std::size_t seg = ++p;
      bool escaped = false;
      while (true) {
        const std::size_t q = find(p, '"');
        if (q == n) {  // no closing quote: the field runs to the end of the record
          if (!escaped) {
            fields.emplace_back(rec + seg, n - seg);
          } else {
            scratch.append(rec + seg, n - seg);
            fields.emplace_back(scratch.data() + first, scratch.size() - first);
          }
          p = n;
          break;
        }
        if (q + 1 < n && rec[q + 1] == '"') {
          scratch.append(rec + seg, q + 1 - seg);
          escaped = true;
          p = seg = q + 2;
          continue;
        }
        // The closing quote; anything up to the delimiter is kept as written.
        const std::size_t d = find(q + 1, delimiter);
        if (!escaped && d == q + 1) {
          fields.emplace_back(rec + seg, q - seg);
        } else {
          scratch.append(rec + seg, q - seg);
          scratch.append(rec + q + 1, d - q - 1);
          fields.emplace_back(scratch.data() + first, scratch.size() - first);
        }
        p = d;
        break;
      }
    } else {
      const std::size_t d = find(p, delimiter);
      fields.emplace_back(rec + p, d - p);
      p = d;
    }
    if (p >= n) break;
    ++p;  // the delimiter
    if (p == n) {
      fields.emplace_back();
      break;
    }
  }
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, min = 0x10000;
    } else {
      return i;
    }
    if (i + len > n) return i;
    std::uint32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::nullopt;
}

std::optional<Utf8Fault> find_invalid_utf8(const std::vector<std::string_view>& fields) {
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (auto at = first_invalid_utf8(fields[f])) return Utf8Fault{f, *at};
  }
  return std::nullopt;
}

}  // namespace lumivale::admin
