// The CSV bulk import: node files, then relationship files, read into one new store that is
// written once, at the end, as a database file. Files are read in blocks whose records are parsed
// on the data-parallel pool; every visible result (ids, properties, names, messages and their
// order, the error reported, the file) is that of reading one row after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/progress.h"
#include "core/graph/graph_store.h"

namespace lumivale::admin {

// A failed import; what() is the text shown after "Error: ".
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Seconds spent in each phase of a run, for measurements.
struct CsvImportPhases {
  double nodes = 0;    // reading every node file
  double edges = 0;    // reading every relationship file
  double rebuild = 0;  // building the store's tables from the records
};

// How the work is cut; the result never depends on it.
struct CsvImportTuning {
  std::size_t block_bytes = std::size_t{8} << 20;  // bytes read per block
  int workers = 0;                                 // 0: one per processor
  CsvImportPhases* phases = nullptr;               // filled when given
};

struct CsvImportCounts {
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::uint64_t skipped = 0;
};

// Splits LABEL=path at the first "="; ImportError "expected LABEL=path.csv format, got: ARG".
std::pair<std::string, std::string> parse_label_file_arg(std::string_view arg);

// The delimiter byte of a delimiter text: its first byte, the comma for the empty text.
// ImportError for a text whose first character is not ASCII.
char csv_delimiter(std::string_view text);

// Reads every file into a new store without saving it; prints the per-file lines, spinners and
// skipped rows through `progress`. ImportError on the first failure in file order.
core::GraphStore import_csv_store(const std::vector<std::string>& node_args,
                                  const std::vector<std::string>& edge_args, char delimiter,
                                  bool skip_bad_rows, const CsvImportTuning& tuning,
                                  Progress& progress, CsvImportCounts& counts);

// The whole import: the store, the save through the database file's temporary file and lock, and
// the summary. Nothing is written at `output` unless every file was read. ImportError.
void run_csv_import(const std::vector<std::string>& node_args,
                    const std::vector<std::string>& edge_args, const std::string& output,
                    const std::string& delimiter, bool skip_bad_rows,
                    const CsvImportTuning& tuning = {});

}  // namespace lumivale::admin
