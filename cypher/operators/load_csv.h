// LOAD CSV: the operator, and the pieces of reading a source (resolution, opening, headers,
// record values, the row context and the error texts) that the subquery runner shares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/csv/csv_reader.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

enum class CsvSourceKind { LocalPath, Http };

struct CsvSource {
  // The evaluated text without a leading "file://"; a whole URL for HTTP sources.
  std::string text;
  CsvSourceKind kind;
  // The evaluated text as it was, which names the local file under the access policy.
  std::string named;
};

// "file://" (case-sensitive) is dropped; what then begins with "http://" or "https://" is fetched,
// anything else is a local file, found by csv::resolve_local_file (confined to the import
// directory where one is set).
CsvSource resolve_csv_source(std::string_view evaluated);

// A reader over the source with the FIELDTERMINATOR's low eight bits as delimiter (a comma when
// absent). Throws the error of csv_open_error, csv_fetch_error or csv_read_error, or the access
// policy's refusal.
std::unique_ptr<csv::CsvReader> open_csv_reader(const CsvSource& source,
                                                std::optional<char32_t> field_terminator);

// The header record's fields; empty for an empty source. Throws the error of csv_header_error.
std::vector<std::string> read_csv_headers(csv::CsvReader& reader);

// A map keyed by header (a later column wins a repeated header; fields past the headers keyed by
// their 0-based position; missing fields absent). Fields are moved out of `record`.
CypherValue csv_record_to_map(const std::vector<std::string>& headers,
                              std::vector<std::string>& record);
// A list of the record's fields as strings.
CypherValue csv_record_to_list(std::vector<std::string>& record);

// The records of one source in order, one per call: each as its value (a map keyed by header, or
// a list) with its 1-based number (the header record neither delivered nor counted). Tests the
// query's memory limit every 4,096 records. Throws the errors of the builders below.
class CsvRecordCursor {
 public:
  CsvRecordCursor(const CsvSource& source, std::optional<char32_t> field_terminator,
                  bool with_headers);
  // None at the end of the source.
  std::optional<std::pair<CypherValue, std::uint64_t>> next();

 private:
  std::unique_ptr<csv::CsvReader> reader_;
  bool with_headers_;
  std::vector<std::string> headers_;
  // Without a repeated header: the header positions in name order, so that each record's map is
  // built from its smallest key up, every entry placed at the end without a search.
  std::vector<std::size_t> header_order_;
  std::vector<std::string> record_;
  std::uint64_t number_ = 0;
};

// Every record of the source through a CsvRecordCursor.
void for_each_csv_record(const CsvSource& source, std::optional<char32_t> field_terminator,
                         bool with_headers,
                         const std::function<void(CypherValue, std::uint64_t)>& emit);

// Appends (source, record number) to the thread's row context; when `slot` is given, the entry's
// position goes into that slot of `row`. Does nothing while a CsvRowContextOff lives on the thread.
void register_csv_context(const std::string& source, std::uint64_t record_number,
                          std::optional<std::size_t> slot, frame::Row& row);

// While one lives on the thread, rows read by LOAD CSV get no row context (file() and
// linenumber() give null on them). A subquery body runs once per outer row and keeps none of its
// rows past it, so its entries would only pile up in the statement's list.
class CsvRowContextOff {
 public:
  CsvRowContextOff();
  ~CsvRowContextOff();
  CsvRowContextOff(const CsvRowContextOff&) = delete;
  CsvRowContextOff& operator=(const CsvRowContextOff&) = delete;
};

// The Type error for a FROM value that is not a string.
CypherError csv_source_type_error(const CypherValue& value);
CypherError csv_open_error(std::string_view path, std::string_view system_text);
CypherError csv_fetch_error(std::string_view url, std::string_view client_text);
CypherError csv_read_error(std::string_view url, std::string_view text);
CypherError csv_header_error(std::string_view reader_text);
CypherError csv_row_error(std::string_view reader_text);

// Eager: the first pull drains the input and reads every source; later pulls hand out the rows.
class LoadCsvOperator final : public BufferedOperator {
 public:
  // The plan node must outlive the operator.
  LoadCsvOperator(const planner::LoadCsv& plan, OperatorPtr input)
      : plan_(plan), input_(std::move(input)) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  const planner::LoadCsv& plan_;
  OperatorPtr input_;
};

// LOAD CSV reading one record per pull, for a statement whose writes are made a batch at a time
// (streamed_writes.h): the rows are not all held at once. Same rows, same order as LoadCsvOperator.
class StreamingLoadCsvOperator final : public PhysicalOperator {
 public:
  // The plan node must outlive the operator.
  StreamingLoadCsvOperator(const planner::LoadCsv& plan, OperatorPtr input)
      : plan_(plan), input_(std::move(input)) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  const planner::LoadCsv& plan_;
  OperatorPtr input_;
  std::optional<frame::Row> input_row_;
  std::optional<CsvSource> source_;
  std::optional<CsvRecordCursor> cursor_;
  // The row's slot and the row context's, found at the first record.
  std::optional<std::size_t> row_slot_;
  std::optional<std::size_t> context_slot_;
};

}  // namespace lumivale::cypher::operators
