// The bulk import's CSV reader. A file is read in blocks; each block is cut at record boundaries
// by one pass over quotes and line ends, so the records of a chunk can be split into fields on
// any thread. Record numbers, lines and byte offsets are those a one-record-at-a-time reading
// gives, however the blocks fall.
//
// Dialect: one delimiter byte; fields may be quoted with '"', a doubled quote inside quotes is one
// quote, delimiters and line ends inside quotes belong to the field; a record ends at LF, CR or
// CR LF; a UTF-8 byte-order mark at the very start is skipped (offsets still count it); a blank
// line is no record; a quote inside an unquoted field, or after a closing quote, is an ordinary
// character; fields are not trimmed; a quoted field still open at the end of the file is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace lumivale::admin {

// Where a record lies: its number (the header is record 0), the line it starts on (from 1,
// counting line breaks inside quoted fields) and the file offset of its first byte.
struct CsvPosition {
  std::uint64_t record = 0;
  std::uint64_t line = 1;
  std::uint64_t byte = 0;
};

// One record of a chunk: its bytes without the line end, and its position.
struct CsvRecordSpan {
  std::size_t begin = 0;  // in CsvChunk::data
  std::size_t end = 0;
  CsvPosition position;
};

// Complete records read from one stretch of a file, in file order.
struct CsvChunk {
  std::string data;
  std::vector<CsvRecordSpan> records;
};

// Records longer than this are refused before they are buffered whole.
inline constexpr std::uint64_t kMaxCsvRecordBytes = std::uint64_t{1} << 30;

// The field-count error's text.
std::string csv_field_count_error(const CsvPosition& at, std::size_t fields, std::size_t expected);

// Reads one file block by block. The file is read to the size it had when it was opened.
class CsvBlockReader {
 public:
  // Throws std::system_error (the operating system's text) when the file cannot be opened.
  // `max_record_bytes` is lowered only by tests.
  CsvBlockReader(const std::filesystem::path& path, char delimiter, std::size_t block_bytes,
                 std::uint64_t max_record_bytes = kMaxCsvRecordBytes);
  CsvBlockReader(const CsvBlockReader&) = delete;
  CsvBlockReader& operator=(const CsvBlockReader&) = delete;

  // Fills `chunk` with the next records (at least one unless the file is done); false once every
  // record has been handed out. Throws std::system_error on a read error, CsvError for a
  // record longer than the limit (before more of it is buffered) and CsvError naming the file
  // and the quote's line for a quoted field still open at the end of the file.
  bool next(CsvChunk& chunk);

  // The bytes read or to be read: the file's size when it was opened (less if it shrank).
  std::uint64_t file_size() const { return size_; }

 private:
  // Reads at least `want` more bytes into buffer_ unless the file ends first.
  void fill(std::size_t want);

  platform::File file_;
  std::string path_;           // for the errors
  std::uint64_t size_ = 0;     // at opening
  std::uint64_t offset_ = 0;   // file offset of buffer_[0]
  std::uint64_t read_to_ = 0;  // file offset one past the last byte read
  char delimiter_;
  std::size_t block_bytes_;
  std::uint64_t max_record_bytes_;
  std::string buffer_;
  std::size_t scan_from_ = 0;  // in buffer_: where the next record may start
  std::uint64_t next_record_ = 0;
  std::uint64_t line_ = 1;
  bool bom_checked_ = false;
  bool after_cr_ = false;  // the last byte scanned was a CR: an LF next is the same line end
};

// A reader error that a row can carry: its display text.
class CsvError : public std::exception {
 public:
  explicit CsvError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Splits one record into its fields. Unquoted fields view `record`; quoted ones that hold a
// doubled quote are unescaped into `scratch`, which must not be touched while the views are used.
// `fields` and `scratch` are cleared first.
void split_csv_record(std::string_view record, char delimiter,
                      std::vector<std::string_view>& fields, std::string& scratch);

// The first field (index, byte index inside the field) that is not UTF-8; none when all are.
struct Utf8Fault {
  std::size_t field = 0;
  std::size_t index = 0;
};
std::optional<Utf8Fault> find_invalid_utf8(const std::vector<std::string_view>& fields);
// The UTF-8 error's text.
std::string csv_utf8_error(const CsvPosition& at, const Utf8Fault& fault);

// The index of the first byte of `text` that does not continue valid UTF-8; none when valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace lumivale::admin
