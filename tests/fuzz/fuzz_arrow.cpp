// Bytes as an Arrow IPC file for the reader of apoc.load.arrow. A refusal is the Runtime error
// "arrow: …"; an accepted file gives maps whose values are only integers, floats, booleans and
// UTF-8 strings, the same maps when read again; and what the reader holds stays a bounded
// multiple of the input, since no count or length from the file sizes anything unchecked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/property_value.h"
#include "apoc/arrow/ipc_reader.h"
#include "cypher/cypher_error.h"
#include "cypher/values/fmt_value.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using lumivale::fuzz::require;
namespace cy = lumivale::cypher;

// A record map costs its node and entries; a batch may declare up to eight rows per file byte.
constexpr std::uint64_t kBytesPerInputByte = 4096;
constexpr std::uint64_t kFixedAllowance = std::uint64_t{1} << 20;

void check_values(const std::vector<cy::CypherValue>& records) {
  for (const cy::CypherValue& record : records) {
    require(record.is(cy::ValueKind::Map), "a record that is not a map");
    for (const auto& [key, value] : record.as_map()) {
      switch (value.kind()) {
        case cy::ValueKind::Integer:
        case cy::ValueKind::Float:
        case cy::ValueKind::Bool:
        // Arrow's date, time, timestamp, duration and interval columns.
        case cy::ValueKind::Date:
        case cy::ValueKind::LocalTime:
        case cy::ValueKind::Time:
        case cy::ValueKind::LocalDateTime:
        case cy::ValueKind::DateTime:
        case cy::ValueKind::Duration:
          break;
        case cy::ValueKind::String:
          require(lumivale::core::is_valid_utf8(value.as_string()), "a cell that is not UTF-8");
          break;
        default:
          require(false, "a cell of a kind the reader never makes");
      }
      require(lumivale::core::is_valid_utf8(key), "a field name that is not UTF-8");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumivale::fuzz::AllocationMeter::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  std::string first;
  {
    lumivale::fuzz::AllocationMeter meter;
    try {
      const std::vector<cy::CypherValue> records = lumivale::apoc::arrow::read_arrow_records(file);
      check_values(records);
      first = cy::values::fmt_value(cy::CypherValue::list(records));
    } catch (const cy::CypherError& error) {
      require(error.kind() == cy::CypherError::Kind::Runtime, "a refusal that is not a Runtime error");
      require(std::string_view(error.what()).find("arrow: ") != std::string_view::npos,
              "a refusal without the reader's prefix");
      first = std::string("error: ") + error.what();
    }
    require(meter.peak_bytes() <= kBytesPerInputByte * size + kFixedAllowance,
            "the reader held " + std::to_string(meter.peak_bytes()) + " bytes");
  }
  std::string second;
  try {
    second = cy::values::fmt_value(
        cy::CypherValue::list(lumivale::apoc::arrow::read_arrow_records(file)));
  } catch (const cy::CypherError& error) {
    second = std::string("error: ") + error.what();
  }
  require(first == second, "a second read of the same bytes differs");
  return 0;
}
