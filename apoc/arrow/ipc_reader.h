// Reads Arrow IPC files (the random-access form) back as one map per record. Every offset,
// length and count in the file is checked against the bytes before it is used or anything is
// sized by it; the footer and each message pass the FlatBuffers verifier first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::apoc::arrow {

using cypher::CypherValue;

// The records of every record batch the footer lists, in order, each a Map from field name to
// cell: Int64 columns as Integer, Float64 as Float, Boolean as Bool, Utf8 as String, Date as
// Date, Timestamp without a zone as LocalDateTime, Timestamp at UTC or a fixed offset as
// DateTime at that offset, Time as LocalTime, Duration and Interval (MONTH_DAY_NANO) as
// Duration. A null cell and every cell of a column of any other type (other widths, large or
// view strings, binary, timestamps at a named zone, other intervals, nested,
// dictionary-encoded) leave the key out; of two fields with one name the
// later's present cell wins. A file that is not such a file, or is damaged anywhere, is the
// Runtime error "arrow: <what is wrong>". Tests the statement's limits as it goes.
std::vector<CypherValue> read_arrow_records(std::span<const std::uint8_t> file);

// Every check read_arrow_records makes before its first record (framing, footer, schema, each
// batch's message, layout and buffer places), and the number of records the file holds.
std::uint64_t check_arrow_file(std::span<const std::uint8_t> file);

}  // namespace lumivale::apoc::arrow
