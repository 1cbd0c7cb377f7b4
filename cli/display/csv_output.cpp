#include "cli/display/csv_output.h"

#include <charconv>
#include <cstring>
#include <ostream>

#include "cypher/values/fmt_value.h"

namespace lumivale::cli {
namespace {

bool needs_quotes(std::string_view field) {
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

CsvWriter::~CsvWriter() { flush(); }

void CsvWriter::flush() {
  if (used_ == 0) return;
  out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
  used_ = 0;
  if (!out_) {
    out_.clear();
    dropping_ = true;
  }
}

void CsvWriter::put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (dropping_) return;
    if (used_ == buffer_.size()) flush();
    if (dropping_) return;
    const std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void CsvWriter::put_field(std::string_view field) {
  if (!needs_quotes(field)) {
    put(field);
    return;
  }
  put("\"");
  std::size_t start = 0;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '"') {
      put(field.substr(start, i + 1 - start));
      put("\"");
      start = i + 1;
    }
  }
  put(field.substr(start));
  put("\"");
}

void CsvWriter::end_record(bool wrote_anything) {
  if (!wrote_anything) put("\"\"");
  put("\n");
  dropping_ = false;
}

void CsvWriter::write_record(const std::vector<std::string>& fields) {
  bool wrote = fields.size() > 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) put(",");
    put_field(fields[i]);
    wrote = wrote || !fields[i].empty();
  }
  end_record(wrote);
}

void CsvWriter::write_row(const std::vector<cypher::CypherValue>& row) {
  bool wrote = row.size() > 1;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) put(",");
    const cypher::CypherValue& v = row[i];
    switch (v.kind()) {
      case cypher::ValueKind::Null:
        break;
      case cypher::ValueKind::Integer: {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.as_int());
        put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
        wrote = true;
        break;
      }
      case cypher::ValueKind::String:
        put_field(v.as_string());
        wrote = wrote || !v.as_string().empty();
        break;
      default:
        scratch_.clear();
        cypher::values::fmt_value(scratch_, v);
        put_field(scratch_);
        wrote = wrote || !scratch_.empty();
    }
  }
  end_record(wrote);
}

}  // namespace lumivale::cli
