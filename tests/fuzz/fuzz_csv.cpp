// Bytes as a CSV source for the LOAD CSV reader, read both from memory and from a file through the
// reader's fixed buffer; the first byte picks the field terminator. Both ways give the same
// records and the same verdict (a CsvReadError with its text); every field is UTF-8; records
// written back with every field quoted read back the same. A filler of records in front of the
// file's copy puts the buffer's edge inside the input, where a reader is likeliest to slip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/csv/csv_reader.h"
#include "platform/file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using lumivale::cypher::csv::CsvReader;
using lumivale::cypher::csv::CsvReadError;
using lumivale::fuzz::require;
namespace csv = lumivale::cypher::csv;

constexpr char kTerminators[] = {',', ';', '\t', '|', ' ', 'x', '\x7f'};
constexpr std::size_t kFileBuffer = 1 << 16;

struct Outcome {
  std::vector<std::vector<std::string>> records;
  std::optional<std::string> error;
};

Outcome read_all(CsvReader& reader) {
  Outcome out;
  std::vector<std::string> fields;
  try {
    while (reader.next_record(fields)) out.records.push_back(fields);
  } catch (const CsvReadError& e) {
    out.error = e.what();
  }
  return out;
}

std::string quoted(const std::vector<std::vector<std::string>>& records, char terminator) {
  std::string out;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += terminator;
      out += '"';
      for (char c : record[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char terminator = kTerminators[data[0] % std::size(kTerminators)];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  CsvReader in_memory(text, terminator);
  const Outcome direct = read_all(in_memory);
  for (const auto& record : direct.records) {
    require(!record.empty(), "a record without a field");
    for (const std::string& field : record) require(csv::is_valid_utf8(field), "a field not UTF-8");
  }
  if (direct.error) require(!direct.error->empty(), "a refusal without a text");

  // The same bytes behind a filler record, in memory and from a file.
  const std::size_t shift = data[0] % 251;
  const std::size_t filler = kFileBuffer - 1 - std::min(shift, kFileBuffer - 1);
  std::string padded(filler - 1, 'f');
  padded += '\n';
  const std::size_t filler_records = 1;
  padded += text;
  CsvReader padded_memory(padded, terminator);
  const Outcome from_memory = read_all(padded_memory);
  const std::filesystem::path path = lumivale::fuzz::scratch_dir() / "fuzz.csv";
  lumivale::fuzz::write_bytes(path, reinterpret_cast<const std::uint8_t*>(padded.data()),
                              padded.size());
  CsvReader from_file_reader(
      lumivale::platform::File::open(path, lumivale::platform::OpenMode::kRead), terminator);
  const Outcome from_file = read_all(from_file_reader);
  require(from_file.records == from_memory.records && from_file.error == from_memory.error,
          "the file reader and the text reader disagree");
  require(from_memory.records.size() >= filler_records, "filler records lost");
  if (!direct.error && !from_memory.error && text.rfind("\xEF\xBB\xBF", 0) != 0) {
    require(std::equal(direct.records.begin(), direct.records.end(),
                       from_memory.records.begin() + static_cast<std::ptrdiff_t>(filler_records),
                       from_memory.records.end()),
            "records read after other records differ from the same records read alone");
  }

  // Quoting every field keeps every record as it was.
  if (!direct.error) {
    CsvReader round(quoted(direct.records, terminator), terminator);
    const Outcome back = read_all(round);
    require(!back.error && back.records == direct.records,
            "records written back quoted read back differently");
  }
  return 0;
}
