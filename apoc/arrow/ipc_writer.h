// Arrow IPC files (the random-access form: magic, schema, record batches, footer) built in memory
// from finished columns. Only the column types the exports produce are written: 64-bit signed
// integers, doubles, booleans, UTF-8 text with 32-bit offsets, and the temporal types (days since
// the epoch in 32 bits, nanosecond timestamps with or without a zone, nanosecond times of day,
// month-day-nanosecond intervals), every field nullable and without metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cypher/eval/statement_memory.h"

namespace lumivale::apoc::arrow {

enum class ArrowType : std::uint8_t {
  Int64,
  Float64,
  Boolean,
  Utf8,
  Date32,                // Date (DAY): days since 1970-01-01, four bytes
  TimestampNanos,        // Timestamp (NANOSECOND), with the column's time zone when it has one
  Time64Nanos,           // Time (NANOSECOND, 64 bits): nanoseconds since midnight
  IntervalMonthDayNano,  // Interval (MONTH_DAY_NANO): months and days in 32 bits, nanoseconds
};

// The bytes of one value of a fixed-width type; 0 for Boolean (bits) and Utf8.
constexpr std::size_t arrow_value_width(ArrowType type) {
  switch (type) {
    case ArrowType::Date32:
      return 4;
    case ArrowType::Int64:
    case ArrowType::Float64:
    case ArrowType::TimestampNanos:
    case ArrowType::Time64Nanos:
      return 8;
    case ArrowType::IntervalMonthDayNano:
      return 16;
    default:
      return 0;
  }
}

// One finished column in the columnar format's own layout, so the writer only copies bytes.
struct ArrowColumn {
  std::string name;
  ArrowType type = ArrowType::Utf8;
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  // TimestampNanos only: the zone of the column ("+01:00", "UTC"); empty for local date-times.
  std::string timezone;
  // One bit per row, least-significant bit first, set for a present value; empty when no row is
  // null (the format lets such a column leave its bitmap out).
  std::vector<std::uint8_t> validity;
  // Fixed-width types: arrow_value_width little-endian bytes per row (zero for a null); Boolean:
  // one bit per row; Utf8: the text of every row, end to end.
  std::vector<std::uint8_t> values;
  // Utf8 only: length + 1 ascending offsets into `values`, the first 0.
  std::vector<std::int32_t> offsets;
  // What the buffers hold, charged to the running statement.
  cypher::eval::MemoryCharge charge;
};

// The whole file: "ARROW1" and two zero bytes, the schema message, one record-batch message of
// `rows` rows holding every column (each column must hold `rows` values), the end-of-stream mark,
// the footer, its length and "ARROW1". Metadata version 5, little-endian, no dictionaries, no
// compression; every buffer starts on an 8-byte boundary of the body. The image is charged to
// the running statement through `charge`.
std::vector<std::uint8_t> write_arrow_file(std::span<const ArrowColumn> columns, std::int64_t rows,
                                           cypher::eval::MemoryCharge& charge);

}  // namespace lumivale::apoc::arrow
