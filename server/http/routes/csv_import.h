// POST /api/import/csv: nodes of one label from CSV text inside a JSON request, typed properties
// from chosen columns, committed in batches, failed records listed by row and passed over. The
// pieces the relationship import shares (reader settings, header index, column mappings, typing,
// the row-error list and the batch loop) live here too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "core/tx/write_tx.h"
#include "cypher/csv/csv_reader.h"
#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::core {
class SharedGraph;
}

namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::http {

using cypher::functions::JsonValue;

// The member `name` of an object body; null when absent or the body is no object.
const JsonValue* csv_member(const JsonValue& body, std::string_view name);
// The member when it is a string, else null.
const std::string* csv_string_member(const JsonValue& body, std::string_view name);

// A transaction commits after this many records reached creation (created or failed).
inline constexpr std::size_t kCsvImportBatchRows = 10'000;
// The import stops once the error list holds more than this many entries.
inline constexpr std::size_t kCsvImportMaxErrors = 100;

// The `delimiter` member (null when absent) as the separator: "tab" or a tab, ";" or "|"; the
// comma for anything else.
char parse_csv_delimiter(const JsonValue* member);

// A reader over the request's text (kept by the caller) with the import's settings: quotes,
// every record as long as the first one.
cypher::csv::CsvViewReader open_csv_reader(std::string_view csv, char delimiter);

// Header text → 0-based position (a repeated text keeps its later position).
using CsvHeaderIndex = std::unordered_map<std::string, std::uint64_t>;

// Reads the header record; empty for an empty text. Throws cypher::csv::CsvReadError.
CsvHeaderIndex read_header_index(cypher::csv::CsvViewReader& reader);

// The header's position of `name`, else `name` as an unsigned decimal ("+" allowed) fitting 64
// bits, else none.
std::optional<std::uint64_t> resolve_csv_column(const CsvHeaderIndex& header,
                                                std::string_view name);

enum class CsvFieldType : std::uint8_t { kString, kInteger, kFloat, kBoolean };

// The type text of a mapping: "integer", "float" and "boolean" exactly, everything else a string.
CsvFieldType csv_field_type(std::string_view type);

struct CsvColumnMapping {
  std::string property;
  std::string type;
  std::uint64_t column = 0;
  CsvFieldType kind = CsvFieldType::kString;
};

// The `columns` member's mappings in order, skipping non-objects, empty properties, names that
// resolve to no position and positions in `excluded`.
std::vector<CsvColumnMapping> parse_column_mappings(const JsonValue& columns,
                                                    const CsvHeaderIndex& header,
                                                    std::span<const std::uint64_t> excluded);

// One field typed: none for an empty field or one that does not read as its type.
std::optional<core::PropertyValue> convert_csv_field(std::string_view field, CsvFieldType type);

// A typed field held without a PropertyValue: a String's text is a view of the field.
struct CsvScalar {
  CsvFieldType kind = CsvFieldType::kString;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;

  core::PropertyValue value() const;
  // Appends the entry as compact_props::encode_entry would write value().
  void encode(std::vector<std::uint8_t>& bytes, std::uint32_t key_id) const;
};
// convert_csv_field into `out`; false when the field gives nothing.
bool type_csv_field(std::string_view field, CsvFieldType type, CsvScalar& out);
std::optional<core::PropertyValue> convert_csv_field(std::string_view field, std::string_view type);

struct CsvRowError {
  std::uint64_t row = 0;
  std::string error;
};

// The failed records of one import; add() says whether the import must stop.
class CsvRowErrors {
 public:
  bool add(std::uint64_t row, std::string error) {
    list_.push_back(CsvRowError{row, std::move(error)});
    return list_.size() > kCsvImportMaxErrors;
  }
  const std::vector<CsvRowError>& list() const { return list_; }

 private:
  std::vector<CsvRowError> list_;
};

// A commit of the import failed; what() is the store's message.
class CsvCommitFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The write transactions of one import: a commit after every kCsvImportBatchRows attempted
// records, then a new transaction (waiting for the writer lock).
class CsvBatchWriter {
 public:
  explicit CsvBatchWriter(core::SharedGraph& graph);
  ~CsvBatchWriter();
  CsvBatchWriter(const CsvBatchWriter&) = delete;
  CsvBatchWriter& operator=(const CsvBatchWriter&) = delete;

  core::WriteTx& tx();
  // Whether the database had constraints when the open transaction began (none can be added
  // while it holds the writer lock).
  bool constrained() const { return constrained_; }
  // Counts `count` records that reached creation, at most room() of them. Throws CsvCommitFailed.
  void attempted(std::size_t count = 1);
  // How many more records the open transaction takes before its commit.
  std::size_t room() const { return kCsvImportBatchRows - batch_; }
  // Commits the open transaction when it holds an attempted record, else rolls it back. Throws
  // CsvCommitFailed.
  void finish();
  // Whether a commit went through: its records are in the store, whatever follows.
  bool committed_any() const { return committed_any_; }

 private:
  void commit();
  void begin();

  core::SharedGraph& graph_;
  bool constrained_ = false;
  bool committed_any_ = false;
  std::optional<core::WriteTx> tx_;
  std::size_t batch_ = 0;
};

// Creates the node and, when `constrained` (the database has constraints), checks those of its
// labels; a broken one undoes the node. The store's message of the failure, or none.
std::optional<std::string> create_checked_node(core::WriteTx& tx, bool constrained,
                                               const std::vector<std::string>& labels,
                                               core::PropertyMap props);
// The same for a relationship and the constraints of its type.
std::optional<std::string> create_checked_edge(core::WriteTx& tx, bool constrained,
                                               std::uint64_t source, std::uint64_t target,
                                               std::string_view type, core::PropertyMap props);

// How the records reach the store: many at a time, their properties encoded straight from the
// typed fields (WriteTx::create_encoded_nodes / create_encoded_edges), or one call per record with
// a property map. Both give the same graph, ids, answers and errors; a database with constraints
// always goes one record at a time, each checked right after its creation.
enum class CsvCreationForm : std::uint8_t { kBatch, kSingle };

// Records stay at most this many at a time waiting for the batch form.
inline constexpr std::size_t kCsvCreationChunk = 1024;

// About how many records the text holds: one per LF (per CR in a text without LF), and one after
// the last; empty lines and quoted line ends make it an overestimate. An import makes room for
// that many records up front (at most kCsvReserveRecords), so that the record table grows once
// instead of moving every record at each doubling.
std::uint64_t csv_record_bound(std::string_view text);
inline constexpr std::uint64_t kCsvReserveRecords = std::uint64_t{1} << 22;

// A name every record of an import carries (the label, the type), interned once and reused; it
// is interned again once names were taken back since.
class CsvInternedName {
 public:
  // `name` must outlive this.
  explicit CsvInternedName(std::string_view name) : name_(name) {}
  std::uint32_t id(core::WriteTx& tx);

 private:
  std::string_view name_;
  std::optional<std::uint32_t> id_;
  std::uint64_t serial_ = 0;  // the interner's serial when id_ was taken
};

// The creations of one import, in row order. With the batch form a record waits until the chunk
// is full, its transaction's batch ends or a reader or key error must be listed (flush() first, so
// the errors stay in row order); a refused record is a row error and the records after it are
// still created, unless the error list is full. A refused record keeps none of the names it
// brought: each waiting record notes the name table as it stood before its names were interned,
// and a refusal takes the table back there (the later waiting records are encoded again).
template <class Encoded>
class CsvCreator {
 public:
  using CreateMany =
      std::function<void(core::WriteTx&, std::span<Encoded>, std::vector<std::uint64_t>&)>;
  // `intern_common` interns the names every record needs before a record's own names.
  CsvCreator(CsvBatchWriter& writer, CsvRowErrors& errors, CsvCreationForm form,
             std::function<void(core::WriteTx&)> intern_common, CreateMany create_many)
      : writer_(writer),
        errors_(errors),
        form_(form),
        intern_common_(std::move(intern_common)),
        create_many_(std::move(create_many)) {}

  // Whether the next record goes through add() (the batch form), else through single(). A record
  // that must be checked right after its creation cannot wait: the checks of a later record must
  // not see it before its own have passed.
  bool batched() const { return form_ == CsvCreationForm::kBatch && !writer_.constrained(); }
  // One record that reaches creation, with the number of its typed fields; `encode(tx)` gives
  // the record, interning its names through tx. True when the import must stop. Throws
  // CsvCommitFailed.
  template <class Encode>
  bool add(std::uint64_t row, std::uint64_t fields, Encode&& encode) {
    core::WriteTx& tx = writer_.tx();
    const std::uint32_t names = tx.names_mark();
    intern_common_(tx);
    return queue(row, fields, names, encode(tx));
  }
  // A record made by one call of its own; `failed` is the store's message when it failed.
  bool single(std::uint64_t row, std::optional<std::string> failed, std::uint64_t fields);
  // Creates the waiting records. True when the import must stop. Throws CsvCommitFailed.
  bool flush();

  std::uint64_t created() const { return created_; }
  std::uint64_t properties() const { return properties_; }

 private:
  struct Waiting {
    std::uint64_t row;
    std::uint64_t fields;
    std::uint32_t names;  // the name table's size before the record's names
  };

  bool queue(std::uint64_t row, std::uint64_t fields, std::uint32_t names, Encoded item);
  // The record waiting at `refused` was refused: takes back the names interned since it came.
  void take_back_names(std::size_t refused);

  CsvBatchWriter& writer_;
  CsvRowErrors& errors_;
  CsvCreationForm form_;
  std::function<void(core::WriteTx&)> intern_common_;
  CreateMany create_many_;
  std::vector<Encoded> items_;
  std::vector<Waiting> waiting_;
  std::vector<std::uint64_t> ids_;
  std::uint64_t created_ = 0;
  std::uint64_t properties_ = 0;
};

extern template class CsvCreator<core::CompactProps>;
extern template class CsvCreator<core::WriteTx::EncodedEdge>;

// The typed fields of one record, as a property map or encoded. Mappings naming one property
// share its place, the later one's value kept; both forms are built in name order without a
// search.
class CsvPropertyBuilder {
 public:
  explicit CsvPropertyBuilder(const std::vector<CsvColumnMapping>& mappings);
  // Types the fields of one record; the number of fields that typed. One of take_map,
  // take_encoded or drop follows.
  std::uint64_t type(std::span<const std::string_view> fields);
  core::PropertyMap take_map();
  // The properties encoded under their key ids, each name interned through `tx` when first met
  // (again once names were taken back). String fields must be UTF-8.
  core::CompactProps take_encoded(core::WriteTx& tx);
  void drop();

 private:
  struct Column {
    std::uint64_t column;
    CsvFieldType kind;
    std::size_t slot;
  };
  std::vector<Column> columns_;
  std::vector<std::string> names_;  // ascending
  std::vector<std::optional<std::uint32_t>> key_ids_;
  std::uint64_t key_serial_ = 0;  // the interner's serial when key_ids_ were taken
  std::vector<CsvScalar> slots_;
  std::vector<bool> filled_;
  std::vector<std::uint8_t> scratch_;  // the record being encoded
  // Bytes the encoded entries of the typed record take at most.
  std::size_t encoded_bytes_ = 0;
};

// 500 "commit failed: <message>".
HttpResponse commit_failed_response(std::string_view message);

// The elapsed time as the answers give it: (seconds + nanoseconds / 10^9) · 1000, null when not
// finite.
JsonValue csv_time_ms(std::chrono::steady_clock::duration elapsed);

// The errors member of an answer.
JsonValue csv_errors_json(const std::vector<CsvRowError>& errors);

// The whole node import of an already parsed body (blocking: waits for writer locks).
HttpResponse import_csv_nodes(registry::DatabaseRegistry& registry, const JsonValue& body,
                              CsvCreationForm form = CsvCreationForm::kBatch);

boost::asio::awaitable<HttpResponse> import_csv_handler(HttpState state, HttpRequest& request);

}  // namespace lumivale::server::http
