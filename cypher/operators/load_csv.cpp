#include "cypher/operators/load_csv.h"

#include <algorithm>
#include <system_error>
#include <variant>

#include "cypher/csv/external_access.h"
#include "cypher/csv/http_fetch.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/property_access.h"
#include "cypher/eval/query_limits.h"
#include "cypher/url_secrets.h"
#include "platform/file.h"

namespace lumivale::cypher::operators {
namespace {

constexpr std::string_view kFilePrefix = "file://";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Errors quote the source with its password masked: they reach logs and other people's screens.
std::string quoted(std::string_view what, std::string_view name, std::string_view text) {
  return "LOAD CSV: " + std::string(what) + " '" + mask_url_passwords(name) +
         "': " + mask_url_passwords(text);
}

}  // namespace

CsvSource resolve_csv_source(std::string_view evaluated) {
  const std::string_view named = evaluated;
  if (starts_with(evaluated, kFilePrefix)) evaluated.remove_prefix(kFilePrefix.size());
  const bool http = starts_with(evaluated, "http://") || starts_with(evaluated, "https://");
  return {std::string(evaluated), http ? CsvSourceKind::Http : CsvSourceKind::LocalPath,
          std::string(named)};
}

std::unique_ptr<csv::CsvReader> open_csv_reader(const CsvSource& source,
                                                std::optional<char32_t> field_terminator) {
  const char delimiter = field_terminator ? static_cast<char>(*field_terminator & 0xFF) : ',';
  if (source.kind == CsvSourceKind::Http) {
    auto fetched = csv::http_get_text(source.text);
    if (auto* failure = std::get_if<csv::HttpFetchFailure>(&fetched)) {
      if (failure->request_failed) throw csv_fetch_error(source.text, failure->text);
      throw csv_read_error(source.text, failure->text);
    }
    auto reader =
        std::make_unique<csv::CsvReader>(std::move(std::get<std::string>(fetched)), delimiter);
    reader->set_source_name(source.text);
    return reader;
  }
  const std::filesystem::path path = csv::resolve_local_file(source.named, "LOAD CSV");
  std::unique_ptr<csv::CsvReader> reader;
  try {
    reader = std::make_unique<csv::CsvReader>(platform::File::open(path, platform::OpenMode::kRead),
                                              delimiter);
  } catch (const std::system_error& e) {
    throw csv_open_error(source.text, e.code().message());
  }
  reader->set_source_name(source.text);
  return reader;
}

std::vector<std::string> read_csv_headers(csv::CsvReader& reader) {
  std::vector<std::string> headers;
  try {
    reader.next_record(headers);
  } catch (const csv::CsvReadError& e) {
    throw csv_header_error(e.what());
  }
  return headers;
}

CypherValue csv_record_to_map(const std::vector<std::string>& headers,
                              std::vector<std::string>& record) {
  CypherValue::Map map;
  for (std::size_t i = 0; i < record.size(); ++i) {
    CypherValue value = CypherValue::string(std::move(record[i]));
    if (i < headers.size()) {
      map.insert_or_assign(headers[i], std::move(value));
    } else {
      map.insert_or_assign(std::to_string(i), std::move(value));
    }
  }
  return CypherValue::map(std::move(map));
}

namespace {

// csv_record_to_map for headers without repeats, entered in key order.
CypherValue csv_record_to_ordered_map(const std::vector<std::string>& headers,
                                      const std::vector<std::size_t>& order,
                                      std::vector<std::string>& record) {
  CypherValue::Map map;
  for (const std::size_t i : order) {
    if (i < record.size()) {
      map.emplace_hint(map.end(), headers[i], CypherValue::string(std::move(record[i])));
    }
  }
  // Fields past the headers, keyed by position, may replace a header's entry of the same name.
  for (std::size_t i = headers.size(); i < record.size(); ++i) {
    map.insert_or_assign(std::to_string(i), CypherValue::string(std::move(record[i])));
  }
  return CypherValue::map(std::move(map));
}

}  // namespace

CypherValue csv_record_to_list(std::vector<std::string>& record) {
  CypherValue::List list;
  list.reserve(record.size());
  for (std::string& field : record) list.push_back(CypherValue::string(std::move(field)));
  return CypherValue::list(std::move(list));
}

CsvRecordCursor::CsvRecordCursor(const CsvSource& source, std::optional<char32_t> field_terminator,
                                 bool with_headers)
    : reader_(open_csv_reader(source, field_terminator)), with_headers_(with_headers) {
  if (!with_headers_) return;
  headers_ = read_csv_headers(*reader_);
  header_order_.resize(headers_.size());
  for (std::size_t i = 0; i < headers_.size(); ++i) header_order_[i] = i;
  std::sort(header_order_.begin(), header_order_.end(),
            [&](std::size_t a, std::size_t b) { return headers_[a] < headers_[b]; });
  for (std::size_t i = 1; i < header_order_.size(); ++i) {
    if (headers_[header_order_[i - 1]] == headers_[header_order_[i]]) {
      header_order_.clear();
      break;
    }
  }
}

std::optional<std::pair<CypherValue, std::uint64_t>> CsvRecordCursor::next() {
  try {
    if (!reader_->next_record(record_)) return std::nullopt;
  } catch (const csv::CsvReadError& e) {
    throw csv_row_error(e.what());
  }
  ++number_;
  if ((number_ & 0xFFF) == 0) eval::check_query_limits();
  if (!with_headers_) return std::pair{csv_record_to_list(record_), number_};
  if (header_order_.size() != headers_.size()) {
    return std::pair{csv_record_to_map(headers_, record_), number_};
  }
  return std::pair{csv_record_to_ordered_map(headers_, header_order_, record_), number_};
}

void for_each_csv_record(const CsvSource& source, std::optional<char32_t> field_terminator,
                         bool with_headers,
                         const std::function<void(CypherValue, std::uint64_t)>& emit) {
  CsvRecordCursor cursor(source, field_terminator, with_headers);
  while (auto record = cursor.next()) emit(std::move(record->first), record->second);
}

namespace {
thread_local int t_row_context_off = 0;
}  // namespace

CsvRowContextOff::CsvRowContextOff() { ++t_row_context_off; }
CsvRowContextOff::~CsvRowContextOff() { --t_row_context_off; }

void register_csv_context(const std::string& source, std::uint64_t record_number,
                          std::optional<std::size_t> slot, frame::Row& row) {
  if (t_row_context_off > 0) return;
  const std::size_t index = eval::push_csv_row_context(source, record_number);
  if (slot && *slot < row.size()) {
    row[*slot] = frame::slot_from_value(CypherValue::integer(static_cast<std::int64_t>(index)));
  }
}

CypherError csv_source_type_error(const CypherValue& value) {
  return CypherError::type("LOAD CSV FROM expects a string path, got " +
                           std::string(value.type_name()));
}

CypherError csv_open_error(std::string_view path, std::string_view system_text) {
  return CypherError::runtime(quoted("cannot open", path, system_text));
}

CypherError csv_fetch_error(std::string_view url, std::string_view client_text) {
  return CypherError::runtime(quoted("cannot fetch", url, client_text));
}

CypherError csv_read_error(std::string_view url, std::string_view text) {
  return CypherError::runtime(quoted("cannot read", url, text));
}

CypherError csv_header_error(std::string_view reader_text) {
  return CypherError::runtime("LOAD CSV: error reading headers: " + std::string(reader_text));
}

CypherError csv_row_error(std::string_view reader_text) {
  return CypherError::runtime("LOAD CSV: error reading row: " + std::string(reader_text));
}

std::vector<frame::Row> LoadCsvOperator::compute_rows(const core::GraphAccess& graph,
                                                      const frame::FrameLayout& layout) {
  std::vector<frame::Row> input_rows;
  if (input_) {
    OperatorPtr input = std::move(input_);
    input_rows = drain_operator(*input, graph, layout);
  }
  const std::size_t alias_slot = required_slot(layout, plan_.row_alias);
  const auto context_slot = layout.slot_of(eval::kCsvContextVariable);
  std::vector<frame::Row> rows;
  for (const frame::Row& input_row : input_rows) {
    const CypherValue url = eval::eval_expr(plan_.url, input_row, graph, layout);
    if (!url.is(ValueKind::String)) throw csv_source_type_error(url);
    const CsvSource source = resolve_csv_source(url.as_string());
    for_each_csv_record(source, plan_.field_terminator, plan_.with_headers,
                        [&](CypherValue value, std::uint64_t number) {
                          frame::Row row = frame::clone_row(input_row.slots());
                          row[alias_slot] = frame::slot_from_value(std::move(value));
                          register_csv_context(source.text, number, context_slot, row);
                          rows.push_back(std::move(row));
                        });
  }
  return rows;
}

std::optional<frame::Row> StreamingLoadCsvOperator::next(const core::GraphAccess& graph,
                                                         const frame::FrameLayout& layout) {
  for (;;) {
    if (!cursor_) {
      if (!input_) return std::nullopt;
      input_row_ = input_->next(graph, layout);
      if (!input_row_) {
        input_.reset();
        return std::nullopt;
      }
      const CypherValue url = eval::eval_expr(plan_.url, *input_row_, graph, layout);
      if (!url.is(ValueKind::String)) throw csv_source_type_error(url);
      source_ = resolve_csv_source(url.as_string());
      cursor_.emplace(*source_, plan_.field_terminator, plan_.with_headers);
    }
    auto record = cursor_->next();
    if (!record) {
      cursor_.reset();
      continue;
    }
    if (!row_slot_) {
      row_slot_ = required_slot(layout, plan_.row_alias);
      context_slot_ = layout.slot_of(eval::kCsvContextVariable);
    }
    frame::Row row = frame::clone_row(input_row_->slots());
    row[*row_slot_] = frame::slot_from_value(std::move(record->first));
    register_csv_context(source_->text, record->second, context_slot_, row);
    return row;
  }
}

}  // namespace lumivale::cypher::operators
