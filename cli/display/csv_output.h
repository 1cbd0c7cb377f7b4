// Results as CSV: a header record, then one record per row, written through a buffer of 8 KiB.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::cli {

// Records separated by "\n"; a field is quoted only when it holds a comma, a double quote, CR or
// LF (quotes doubled inside); a record of one empty field is written "". A failed write to the
// stream drops the rest of the record in progress; the next record is written as usual.
class CsvWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  // Flushes what is buffered.
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void write_record(const std::vector<std::string>& fields);
  // Null empty, strings as they are, every other kind its display text.
  void write_row(const std::vector<cypher::CypherValue>& row);
  void flush();

 private:
  void put(std::string_view bytes);
  void put_field(std::string_view field);
  void end_record(bool wrote_anything);

  std::ostream& out_;
  std::array<char, 8192> buffer_;
  std::size_t used_ = 0;
  // Set when a write failed inside the current record.
  bool dropping_ = false;
  std::string scratch_;
};

}  // namespace lumivale::cli
