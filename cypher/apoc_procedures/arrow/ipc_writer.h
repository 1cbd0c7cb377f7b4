// Arrow IPC files (the random-access form: magic, schema, record batches, footer) built in memory
// from finished columns. Only the four column types the exports produce are written: 64-bit
// signed integers, doubles, booleans and UTF-8 text with 32-bit offsets, every field nullable and
// without metadata.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cypher/eval/statement_memory.h"

namespace lumivale::cypher::apoc_procedures::arrow {

enum class ArrowType : std::uint8_t { Int64, Float64, Boolean, Utf8 };

// One finished column in the columnar format's own layout, so the writer only copies bytes.
struct ArrowColumn {
  std::string name;
  ArrowType type = ArrowType::Utf8;
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  // One bit per row, least-significant bit first, set for a present value; empty when no row is
  // null (the format lets such a column leave its bitmap out).
  std::vector<std::uint8_t> validity;
  // Int64 and Float64: eight little-endian bytes per row (zero for a null); Boolean: one bit per
  // row; Utf8: the text of every row, end to end.
  std::vector<std::uint8_t> values;
  // Utf8 only: length + 1 ascending offsets into `values`, the first 0.
  std::vector<std::int32_t> offsets;
  // What the buffers hold, charged to the running statement.
  eval::MemoryCharge charge;
};

// The whole file: "ARROW1" and two zero bytes, the schema message, one record-batch message of
// `rows` rows holding every column (each column must hold `rows` values), the end-of-stream mark,
// the footer, its length and "ARROW1". Metadata version 5, little-endian, no dictionaries, no
// compression; every buffer starts on an 8-byte boundary of the body. The image is charged to
// the running statement through `charge`.
std::vector<std::uint8_t> write_arrow_file(std::span<const ArrowColumn> columns,
                                           std::int64_t rows, eval::MemoryCharge& charge);

}  // namespace lumivale::cypher::apoc_procedures::arrow
