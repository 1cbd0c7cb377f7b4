// Our CSV reader: RFC 4180 quoting, one-byte delimiter, no escape character, no comments, no
// trimming, ragged records allowed. It reads a file through a fixed buffer (so a large file is
// never held whole) or a text already in memory. Each record is checked to be UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace lumivale::cypher::csv {

// A record that cannot be read: bytes that are not UTF-8, a quoted field left open at the end,
// or a failure of the underlying file. what() is the reader's own text.
class CsvReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CsvReader {
 public:
  // Reads `file` to its end with a fixed buffer.
  CsvReader(platform::File file, char delimiter);
  // Reads `text`, which the reader keeps.
  CsvReader(std::string text, char delimiter);

  // The next record's fields into `fields` (resized to the record's field count); false at the
  // end. A UTF-8 byte-order mark at the start is dropped; empty lines are no records. Throws
  // CsvReadError.
  bool next_record(std::vector<std::string>& fields);

  // Records returned so far.
  std::uint64_t records_read() const { return records_; }

  // The name the error for a quote left open starts with (a file name or address).
  void set_source_name(std::string name) { source_name_ = std::move(name); }

 private:
  // Makes at least one unread byte available; false at the end of the source.
  bool fill();

  platform::File file_;
  bool from_file_ = false;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_start_ = true;
  char delimiter_;
  std::uint64_t records_ = 0;
  std::string source_name_;
  // The line the next byte is on, counting line breaks inside quoted fields.
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
};

// A reader over a text the caller keeps alive, for bulk imports of text already in memory: fields
// are handed out as views into the text, except a field that needs unescaping (a doubled quote,
// or text after its closing quote), which is built in a scratch buffer kept until the next
// record. Same record rules as CsvReader (quotes, line ends LF, CR or CR LF, a leading byte-order
// mark skipped, empty lines no records); no UTF-8 check, the caller's text is already checked.
// With `strict_field_count`, every record must have as many fields as the first one read.
class CsvViewReader {
 public:
  CsvViewReader(std::string_view text, char delimiter, bool strict_field_count);

  // The next record's fields into `fields`; false at the end. The views stay valid until the next
  // call. Throws CsvReadError for a quoted field left open (the text is then used up) and, in the
  // strict mode, for a record of another field count (the record is skipped, reading goes on).
  bool next_record(std::vector<std::string_view>& fields);

  // Records read so far, those that failed included.
  std::uint64_t records_read() const { return records_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char delimiter_;
  bool strict_;
  std::uint64_t records_ = 0;
  std::uint64_t line_ = 1;
  // The first record's field count, once one is read.
  std::size_t expected_fields_ = 0;
  bool have_expected_ = false;
  std::string scratch_;
  // Fields built in scratch_: (field index, offset, length), turned into views at record end.
  struct Built {
    std::size_t field, offset, length;
  };
  std::vector<Built> built_;
};

// The error text for a quoted field that opened on `line` and never closed.
std::string unclosed_quote_text(std::uint64_t line);

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace lumivale::cypher::csv
