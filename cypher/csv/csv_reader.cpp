#include "cypher/csv/csv_reader.h"

#include <cstring>
#include <system_error>

#include "cypher/unicode_text.h"

namespace lumivale::cypher::csv {
namespace {

constexpr std::size_t kFileBufferSize = 1 << 16;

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

}  // namespace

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
    if (c != '\n' && c != '\r') break;
    ++pos_;
  }
  std::size_t count = 0;
  for (;;) {
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    if (buffer_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (!fill()) throw CsvReadError("a quoted field is not closed before the end of the text");
        const char* start = buffer_.data() + pos_;
        const void* quote = std::memchr(start, '"', end_ - pos_);
        if (!quote) {
          field.append(start, end_ - pos_);
          pos_ = end_;
          continue;
        }
        const std::size_t length = static_cast<const char*>(quote) - start;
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
      } else if (c == '\r' && fill() && buffer_[pos_] == '\n') {
        ++pos_;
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
