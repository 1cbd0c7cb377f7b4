#include "cypher/csv/csv_reader.h"

#include <cstring>
#include <system_error>

#include "cypher/unicode_text.h"

namespace lumivale::cypher::csv {
namespace {

constexpr std::size_t kFileBufferSize = 1 << 16;

// Line ends in [p, p + n): LF, CR LF and a lone CR each count once.
std::uint64_t count_line_ends(const char* p, std::size_t n) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\n') {
      ++lines;
    } else if (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n')) {
      ++lines;
    }
  }
  return lines;
}

bool all_ascii(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  }
  return true;
}

// Line ends in [p, p + n) when the byte before p was a CR if `after_cr`; `after_cr` becomes
// whether the last byte is one.
std::uint64_t count_line_ends_after(const char* p, std::size_t n, bool& after_cr) {
  std::uint64_t lines = 0;
  bool cr = after_cr;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\r') {
      ++lines;
      cr = true;
    } else {
      if (p[i] == '\n' && !cr) ++lines;
      cr = false;
    }
  }
  after_cr = cr;
  return lines;
}

}  // namespace

std::string unclosed_quote_text(std::uint64_t line) {
  return "a quoted field is not closed before the end of the text (the quote opened on line " +
         std::to_string(line) + ")";
}

bool is_valid_utf8(std::string_view text) {
  if (all_ascii(text.data(), text.size())) return true;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    i += c.length;
  }
  return out;
}

CsvReader::CsvReader(platform::File file, char delimiter)
    : file_(std::move(file)), from_file_(true), delimiter_(delimiter) {
  buffer_.resize(kFileBufferSize);
}

CsvReader::CsvReader(std::string text, char delimiter)
    : buffer_(std::move(text)), end_(buffer_.size()), delimiter_(delimiter) {}

bool CsvReader::fill() {
  if (pos_ < end_) return true;
  if (!from_file_) return false;
  try {
    end_ = file_.read(std::as_writable_bytes(std::span(buffer_.data(), buffer_.size())));
  } catch (const std::system_error& e) {
    throw CsvReadError(e.code().message());
  }
  pos_ = 0;
  return end_ > 0;
}

bool CsvReader::next_record(std::vector<std::string>& fields) {
  if (at_start_) {
    at_start_ = false;
    if (fill() && end_ - pos_ >= 3 && std::memcmp(buffer_.data() + pos_, "\xEF\xBB\xBF", 3) == 0) {
      pos_ += 3;
    }
  }
  // Empty lines carry no record.
  for (;;) {
    if (!fill()) return false;
    const char c = buffer_[pos_];
    if (c == '\n') {
      if (!after_cr_) ++line_;
    } else if (c == '\r') {
      ++line_;
    } else {
      break;
    }
    after_cr_ = c == '\r';
    ++pos_;
  }
  after_cr_ = false;
  std::size_t count = 0;
  for (;;) {
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    if (buffer_[pos_] == '"') {
      const std::uint64_t quote_line = line_;
      bool after_cr = false;
      ++pos_;
      for (;;) {
        if (!fill()) {
          throw CsvReadError(source_name_.empty()
                                 ? unclosed_quote_text(quote_line)
                                 : source_name_ + ": " + unclosed_quote_text(quote_line));
        }
        const char* start = buffer_.data() + pos_;
        const void* quote = std::memchr(start, '"', end_ - pos_);
        if (!quote) {
          // A CR LF may fall across two buffer fills: the CR's place is carried over.
          line_ += count_line_ends_after(start, end_ - pos_, after_cr);
          field.append(start, end_ - pos_);
          pos_ = end_;
          continue;
        }
        const std::size_t length = static_cast<const char*>(quote) - start;
        line_ += count_line_ends_after(start, length, after_cr);
        after_cr = false;
        field.append(start, length);
        pos_ += length + 1;
        if (fill() && buffer_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
    }
    // An unquoted field, or text after a closing quote, runs to the delimiter or the line end.
    bool record_ends = true;
    while (fill()) {
      const char* data = buffer_.data();
      std::size_t i = pos_;
      while (i < end_ && data[i] != delimiter_ && data[i] != '\n' && data[i] != '\r') ++i;
      field.append(data + pos_, i - pos_);
      pos_ = i;
      if (i == end_) continue;
      const char c = data[i];
      ++pos_;
      if (c == delimiter_) {
        record_ends = false;
      } else {
        ++line_;
        if (c == '\r' && fill() && buffer_[pos_] == '\n') ++pos_;
      }
      break;
    }
    if (record_ends) break;
    if (!fill()) {
      // A delimiter right before the end of the text leaves one empty last field.
      if (count == fields.size()) fields.emplace_back();
      fields[count++].clear();
      break;
    }
  }
  fields.resize(count);
  ++records_;
  for (const std::string& field : fields) {
    if (!is_valid_utf8(field)) {
      throw CsvReadError("record " + std::to_string(records_) + " is not valid UTF-8");
    }
  }
  return true;
}

}  // namespace lumivale::cypher::csv

namespace lumivale::cypher::csv {

CsvViewReader::CsvViewReader(std::string_view text, char delimiter, bool strict_field_count)
    : text_(text), delimiter_(delimiter), strict_(strict_field_count) {
  if (text_.size() >= 3 && std::memcmp(text_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
}

bool CsvViewReader::next_record(std::vector<std::string_view>& fields) {
  const char* data = text_.data();
  const std::size_t end = text_.size();
  // Empty lines carry no record.
  while (pos_ < end) {
    const char c = data[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
    } else if (c == '\r') {
      ++line_;
      ++pos_;
      if (pos_ < end && data[pos_] == '\n') ++pos_;
    } else {
      break;
    }
  }
  if (pos_ >= end) return false;
  const std::size_t record_byte = pos_;
  const std::uint64_t record_line = line_;
  const std::uint64_t record_number = records_++;
  fields.clear();
  scratch_.clear();
  built_.clear();
  for (;;) {
    const std::size_t index = fields.size();
    std::string_view view;
    bool quoted = false;
    bool in_scratch = false;
    std::size_t scratch_at = 0;
    if (data[pos_] == '"') {
      quoted = true;
      const std::uint64_t quote_line = line_;
      ++pos_;
      std::size_t piece = pos_;
      for (;;) {
        const void* quote = std::memchr(data + pos_, '"', end - pos_);
        if (quote == nullptr) {
          line_ += count_line_ends(data + pos_, end - pos_);
          pos_ = end;
          throw CsvReadError(unclosed_quote_text(quote_line));
        }
        const std::size_t at = static_cast<const char*>(quote) - data;
        line_ += count_line_ends(data + pos_, at - pos_);
        if (at + 1 < end && data[at + 1] == '"') {
          // A doubled quote stands for one: the field is built, up to and with one quote.
          if (!in_scratch) {
            in_scratch = true;
            scratch_at = scratch_.size();
          }
          scratch_.append(data + piece, at + 1 - piece);
          pos_ = at + 2;
          piece = pos_;
          continue;
        }
        if (in_scratch) {
          scratch_.append(data + piece, at - piece);
        } else {
          view = std::string_view(data + piece, at - piece);
        }
        pos_ = at + 1;
        break;
      }
    }
    // An unquoted field, or text after a closing quote, runs to the delimiter or the line end.
    std::size_t i = pos_;
    while (i < end && data[i] != delimiter_ && data[i] != '\n' && data[i] != '\r') ++i;
    if (i > pos_) {
      if (!quoted) {
        view = std::string_view(data + pos_, i - pos_);
      } else {
        if (!in_scratch) {
          in_scratch = true;
          scratch_at = scratch_.size();
          scratch_.append(view);
        }
        scratch_.append(data + pos_, i - pos_);
      }
    }
    pos_ = i;
    if (in_scratch) built_.push_back({index, scratch_at, scratch_.size() - scratch_at});
    fields.push_back(view);
    if (pos_ >= end) break;
    const char c = data[pos_++];
    if (c == delimiter_) {
      // A delimiter right before the end of the text leaves one empty last field.
      if (pos_ >= end) {
        fields.emplace_back();
        break;
      }
      continue;
    }
    ++line_;
    if (c == '\r' && pos_ < end && data[pos_] == '\n') ++pos_;
    break;
  }
  for (const Built& b : built_) {
    fields[b.field] = std::string_view(scratch_.data() + b.offset, b.length);
  }
  if (strict_) {
    if (!have_expected_) {
      have_expected_ = true;
      expected_fields_ = fields.size();
    } else if (fields.size() != expected_fields_) {
      throw CsvReadError("CSV error: record " + std::to_string(record_number) +
                         " (line: " + std::to_string(record_line) +
                         ", byte: " + std::to_string(record_byte) + "): found record with " +
                         std::to_string(fields.size()) + " fields, but the previous record has " +
                         std::to_string(expected_fields_) + " fields");
    }
  }
  return true;
}

}  // namespace lumivale::cypher::csv
