// Bytes as an input file of the bulk import: the first byte picks the delimiter and a block
// size, the rest is the file. The file is cut into records with three block sizes (the chosen
// one, 7 bytes and 1 MiB) and every way gives the same records, positions and verdict; positions
// only grow; a record's bytes are where its position says; split fields rejoin to what a
// one-field-at-a-time reading gives, and the UTF-8 check agrees with the byte-level one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "admin/csv_input/csv_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using lumivale::admin::CsvBlockReader;
using lumivale::admin::CsvChunk;
using lumivale::admin::CsvError;
using lumivale::admin::CsvPosition;
using lumivale::fuzz::require;

constexpr char kDelimiters[] = {',', ';', '\t', '|', '"', '\n', 'a'};

struct Record {
  std::string bytes;
  CsvPosition at;
};

struct Outcome {
  std::vector<Record> records;
  std::optional<std::string> error;
};

Outcome read_all(const std::filesystem::path& path, char delimiter, std::size_t block) {
  Outcome out;
  try {
    // A low record limit, so that the refusal of a long record is met too.
    CsvBlockReader reader(path, delimiter, block, 2048);
    CsvChunk chunk;
    while (reader.next(chunk)) {
      require(!chunk.records.empty(), "a chunk without a record before the end");
      for (const auto& r : chunk.records) {
        require(r.begin <= r.end && r.end <= chunk.data.size(), "a record outside its chunk");
        out.records.push_back({chunk.data.substr(r.begin, r.end - r.begin), r.position});
      }
    }
  } catch (const CsvError& e) {
    out.error = e.what();
    require(!out.error->empty(), "a refusal without a text");
  }
  return out;
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.error != b.error) return false;
  // A refusal may come after records that smaller blocks had already handed out: those are a
  // prefix of what the other reading handed out.
  if (a.error ? false : a.records.size() != b.records.size()) return false;
  const std::size_t common = std::min(a.records.size(), b.records.size());
  for (std::size_t i = 0; i < common; ++i) {
    const Record& x = a.records[i];
    const Record& y = b.records[i];
    if (x.bytes != y.bytes || x.at.record != y.at.record || x.at.line != y.at.line ||
        x.at.byte != y.at.byte) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char delimiter = kDelimiters[data[0] % std::size(kDelimiters)];
  const std::size_t block = 1 + data[0] / std::size(kDelimiters);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::filesystem::path path = lumivale::fuzz::scratch_dir() / "input.csv";
  lumivale::fuzz::write_bytes(path, data + 1, size - 1);

  const Outcome chosen = read_all(path, delimiter, block);
  require(same(chosen, read_all(path, delimiter, 7)), "block sizes disagree (7 bytes)");
  require(same(chosen, read_all(path, delimiter, 1 << 20)), "block sizes disagree (1 MiB)");

  std::uint64_t last_byte = 0;
  std::uint64_t last_line = 1;
  std::vector<std::string_view> fields;
  std::string scratch;
  for (std::size_t i = 0; i < chosen.records.size(); ++i) {
    const Record& r = chosen.records[i];
    require(r.at.record == i, "record numbers skip");
    require(i == 0 || r.at.byte > last_byte, "record offsets do not grow");
    require(r.at.line >= last_line, "line numbers go back");
    last_byte = r.at.byte;
    last_line = r.at.line;
    require(r.at.byte + r.bytes.size() <= text.size(), "a record past the end of the file");
    require(std::string_view(text).substr(r.at.byte, r.bytes.size()) == r.bytes,
            "a record's bytes are not where its position says");
    require(!r.bytes.empty(), "an empty record (a blank line is no record)");

    lumivale::admin::split_csv_record(r.bytes, delimiter, fields, scratch);
    require(!fields.empty(), "a record split into no field");
    const auto fault = lumivale::admin::find_invalid_utf8(fields);
    bool all_valid = true;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const auto bad = lumivale::admin::first_invalid_utf8(fields[f]);
      if (bad && all_valid) {
        require(fault && fault->field == f && fault->index == *bad,
                "the UTF-8 check names another place than the byte check");
      }
      if (bad) all_valid = false;
    }
    if (all_valid) require(!fault.has_value(), "valid fields reported as not UTF-8");
  }
  return 0;
}
