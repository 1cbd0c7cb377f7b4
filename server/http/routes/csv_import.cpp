// The checks run in a fixed order and each answers at once, so a client always learns of the
// first thing wrong with its request. The import runs on the blocking pool: it waits for the
// writer lock at every batch, and a large text takes a while to type.
#include "server/http/routes/csv_import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "core/graph/constraints.h"
#include "core/graph/graph_error.h"
#include "core/graph/stored_text.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/write_constraint_checks.h"
#include "cypher/unicode_text.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/registry/allocator.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using Clock = std::chrono::steady_clock;

const JsonValue* member(const JsonValue& body, std::string_view name) {
  return csv_member(body, name);
}

const std::string* string_member(const JsonValue& body, std::string_view name) {
  return csv_string_member(body, name);
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool read_integer(std::string_view field, std::int64_t& value) {
  // One sign at most; the reader takes "-" but not "+".
  std::string_view digits = field;
  std::string_view unsigned_part = field;
  if (!field.empty() && field.front() == '+') {
    digits.remove_prefix(1);
    unsigned_part = digits;
  } else if (!field.empty() && field.front() == '-') {
    unsigned_part.remove_prefix(1);
  }
  if (!all_digits(unsigned_part)) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool read_float(std::string_view field, double& out) {
  std::string_view text = field;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  const char first = text.front();
  if (first == 'i' || first == 'I' || first == 'n' || first == 'N') {
    double special;
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
      special = HUGE_VAL;
    } else if (equals_ignoring_case(text, "nan")) {
      special = std::nan("");
    } else {
      return false;
    }
    out = negative ? -special : special;
    return true;
  }
  // Digits or a point must start what is left: no second sign, no blanks.
  if (!((first >= '0' && first <= '9') || first == '.')) return false;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (end != text.data() + text.size()) return false;
  if (error == std::errc::result_out_of_range) {
    // Out of range still reads as a number: overflow is an infinity, underflow a zero. The
    // reader leaves `value` unchanged then, so it is worked out here.
    const std::size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (error != std::errc()) {
    return false;
  }
  out = negative ? -value : value;
  return true;
}

bool read_boolean(std::string_view field, bool& value) {
  if (field.size() > 5) return false;
  if (equals_ignoring_case(field, "true") || equals_ignoring_case(field, "yes") || field == "1") {
    value = true;
    return true;
  }
  if (equals_ignoring_case(field, "false") || equals_ignoring_case(field, "no") || field == "0") {
    value = false;
    return true;
  }
  return false;
}

}  // namespace

const JsonValue* csv_member(const JsonValue& body, std::string_view name) {
  const auto* object = std::get_if<JsonObject>(&body.data);
  if (!object) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &it->second;
}

const std::string* csv_string_member(const JsonValue& body, std::string_view name) {
  const JsonValue* m = csv_member(body, name);
  return m ? std::get_if<std::string>(&m->data) : nullptr;
}

char parse_csv_delimiter(const JsonValue* value) {
  const std::string* text = value ? std::get_if<std::string>(&value->data) : nullptr;
  if (!text) return ',';
  if (*text == "tab") return '\t';
  if (text->size() == 1 && ((*text)[0] == '\t' || (*text)[0] == ';' || (*text)[0] == '|')) {
    return (*text)[0];
  }
  return ',';
}

cypher::csv::CsvViewReader open_csv_reader(std::string_view csv, char delimiter) {
  return cypher::csv::CsvViewReader(csv, delimiter, true);
}

CsvHeaderIndex read_header_index(cypher::csv::CsvViewReader& reader) {
  CsvHeaderIndex index;
  std::vector<std::string_view> fields;
  if (!reader.next_record(fields)) return index;
  index.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) index[std::string(fields[i])] = i;
  return index;
}

std::optional<std::uint64_t> resolve_csv_column(const CsvHeaderIndex& header,
                                                std::string_view name) {
  if (auto it = header.find(std::string(name)); it != header.end()) return it->second;
  std::string_view digits = name;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  std::uint64_t position = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return position;
}

CsvFieldType csv_field_type(std::string_view type) {
  if (type == "integer") return CsvFieldType::kInteger;
  if (type == "float") return CsvFieldType::kFloat;
  if (type == "boolean") return CsvFieldType::kBoolean;
  return CsvFieldType::kString;
}

std::vector<CsvColumnMapping> parse_column_mappings(const JsonValue& columns,
                                                    const CsvHeaderIndex& header,
                                                    std::span<const std::uint64_t> excluded) {
  std::vector<CsvColumnMapping> out;
  const auto* list = std::get_if<JsonArray>(&columns.data);
  if (!list) return out;
  for (const JsonValue& element : *list) {
    if (!std::holds_alternative<JsonObject>(element.data)) continue;
    const std::string* name = string_member(element, "name");
    const std::string* property = string_member(element, "property");
    const std::string* type = string_member(element, "type");
    const std::string name_text = name ? *name : std::string();
    CsvColumnMapping mapping;
    mapping.property = property ? *property : name_text;
    if (mapping.property.empty()) continue;
    const std::optional<std::uint64_t> column = resolve_csv_column(header, name_text);
    if (!column) continue;
    if (std::find(excluded.begin(), excluded.end(), *column) != excluded.end()) continue;
    mapping.type = type ? *type : std::string("string");
    mapping.column = *column;
    mapping.kind = csv_field_type(mapping.type);
    out.push_back(std::move(mapping));
  }
  return out;
}

bool type_csv_field(std::string_view field, CsvFieldType type, CsvScalar& out) {
  if (field.empty()) return false;
  out.kind = type;
  switch (type) {
    case CsvFieldType::kInteger:
      return read_integer(field, out.integer);
    case CsvFieldType::kFloat:
      return read_float(field, out.real);
    case CsvFieldType::kBoolean:
      return read_boolean(field, out.boolean);
    case CsvFieldType::kString:
      break;
  }
  out.text = field;
  return true;
}

core::PropertyValue CsvScalar::value() const {
  switch (kind) {
    case CsvFieldType::kInteger:
      return core::PropertyValue(integer);
    case CsvFieldType::kFloat:
      return core::PropertyValue(real);
    case CsvFieldType::kBoolean:
      return core::PropertyValue(boolean);
    case CsvFieldType::kString:
      break;
  }
  return core::PropertyValue(core::stored_user_text(std::string(text)));
}

void CsvScalar::encode(std::vector<std::uint8_t>& bytes, std::uint32_t key_id) const {
  switch (kind) {
    case CsvFieldType::kInteger:
      return core::compact_props::encode_int_entry(bytes, key_id, integer);
    case CsvFieldType::kFloat:
      return core::compact_props::encode_float_entry(bytes, key_id, real);
    case CsvFieldType::kBoolean:
      return core::compact_props::encode_bool_entry(bytes, key_id, boolean);
    case CsvFieldType::kString:
      if (core::is_plain_stored_text(text)) {
        return core::compact_props::encode_string_entry(bytes, key_id, text);
      }
      return core::compact_props::encode_string_entry(bytes, key_id,
                                                      core::stored_user_text(std::string(text)));
  }
}

std::optional<core::PropertyValue> convert_csv_field(std::string_view field, CsvFieldType type) {
  CsvScalar scalar;
  if (!type_csv_field(field, type, scalar)) return std::nullopt;
  return scalar.value();
}

std::optional<core::PropertyValue> convert_csv_field(std::string_view field,
                                                     std::string_view type) {
  return convert_csv_field(field, csv_field_type(type));
}

namespace {

// How many bytes of `text` equal `byte`, eight at a time: a byte of the word is zero exactly when
// the high bit of ((x & 0x7F..) + 0x7F..) | x is clear, and the flags add up in byte lanes.
std::uint64_t count_byte(std::string_view text, char byte) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(byte);
  const char* p = text.data();
  std::size_t left = text.size();
  std::uint64_t total = 0;
  while (left >= 8) {
    // At most 255 words per lane sum, so no lane overflows.
    const std::size_t words = std::min<std::size_t>(left / 8, 255);
    std::uint64_t lanes = 0;
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t w;
      std::memcpy(&w, p + i * 8, 8);
      const std::uint64_t x = w ^ pattern;
      lanes += (~(((x & kLow7) + kLow7) | x) >> 7) & kOnes;
    }
    for (int lane = 0; lane < 8; ++lane) total += (lanes >> (8 * lane)) & 0xFF;
    p += words * 8;
    left -= words * 8;
  }
  for (; left > 0; --left) total += *p++ == byte;
  return total;
}

}  // namespace

std::uint64_t csv_record_bound(std::string_view text) {
  // A record ends at LF, CR or CR LF: one per LF, or per CR in a text without any LF.
  const std::uint64_t lf = count_byte(text, '\n');
  return (lf > 0 ? lf : count_byte(text, '\r')) + 1;
}

CsvBatchWriter::CsvBatchWriter(core::SharedGraph& graph) : graph_(graph) { begin(); }

void CsvBatchWriter::begin() {
  tx_.emplace(graph_.begin_write());
  const std::shared_ptr<const core::ConstraintRegistry> constraints = tx_->constraints();
  constrained_ = constraints && !constraints->empty();
}

// An import cut short by an exception drops its open transaction, which rolls it back.
CsvBatchWriter::~CsvBatchWriter() = default;

core::WriteTx& CsvBatchWriter::tx() { return *tx_; }

void CsvBatchWriter::commit() {
  core::WriteTx tx = std::move(*tx_);
  tx_.reset();
  try {
    tx.commit();
    committed_any_ = true;
  } catch (const std::exception& e) {
    throw CsvCommitFailed(e.what());
  }
}

void CsvBatchWriter::attempted(std::size_t count) {
  batch_ += count;
  if (batch_ < kCsvImportBatchRows) return;
  commit();
  batch_ = 0;
  begin();
}

void CsvBatchWriter::finish() {
  if (!tx_) return;
  if (batch_ > 0) {
    commit();
  } else {
    tx_->rollback();
    tx_.reset();
  }
}

namespace {

std::string store_message(const cypher::CypherError& e) {
  return e.graph_error() ? e.graph_error()->what() : e.what();
}

}  // namespace

std::optional<std::string> create_checked_node(core::WriteTx& tx, bool constrained,
                                               const std::vector<std::string>& labels,
                                               core::PropertyMap props) {
  // Without constraints there is nothing to check, and no point to return to.
  const core::WriteTx::Savepoint mark = constrained ? tx.savepoint() : core::WriteTx::Savepoint{};
  try {
    const std::uint64_t id = tx.create_node(labels, std::move(props));
    if (constrained) cypher::operators::check_node_constraints(tx, id);
  } catch (const core::GraphError& e) {
    return e.what();
  } catch (const cypher::CypherError& e) {
    tx.rollback_to(mark);
    return store_message(e);
  }
  return std::nullopt;
}

std::optional<std::string> create_checked_edge(core::WriteTx& tx, bool constrained,
                                               std::uint64_t source, std::uint64_t target,
                                               std::string_view type, core::PropertyMap props) {
  // Without constraints there is nothing to check, and no point to return to.
  const core::WriteTx::Savepoint mark = constrained ? tx.savepoint() : core::WriteTx::Savepoint{};
  try {
    const std::uint64_t id = tx.create_edge(source, target, type, std::move(props));
    if (constrained) cypher::operators::check_relationship_constraints(tx, id);
  } catch (const core::GraphError& e) {
    return e.what();
  } catch (const cypher::CypherError& e) {
    tx.rollback_to(mark);
    return store_message(e);
  }
  return std::nullopt;
}

template <class Encoded>
bool CsvCreator<Encoded>::single(std::uint64_t row, std::optional<std::string> failed,
                                 std::uint64_t fields) {
  if (failed) {
    if (errors_.add(row, std::move(*failed))) return true;
  } else {
    ++created_;
    properties_ += fields;
  }
  writer_.attempted();
  return false;
}

std::uint32_t CsvInternedName::id(core::WriteTx& tx) {
  const std::uint64_t serial = tx.interner().serial();
  if (!id_ || serial != serial_) {
    id_ = tx.intern_name(name_);
    serial_ = serial;
  }
  return *id_;
}

template <class Encoded>
bool CsvCreator<Encoded>::queue(std::uint64_t row, std::uint64_t fields, std::uint32_t names,
                                Encoded item) {
  items_.push_back(std::move(item));
  waiting_.push_back(Waiting{row, fields, names});
  if (items_.size() < std::min(kCsvCreationChunk, writer_.room())) return false;
  return flush();
}

template <class Encoded>
bool CsvCreator<Encoded>::flush() {
  bool stop = false;
  std::size_t done = 0;  // records made or refused
  std::size_t attempted = 0;
  while (done < items_.size()) {
    ids_.clear();
    std::optional<std::string> refused;
    try {
      create_many_(writer_.tx(), std::span(items_).subspan(done), ids_);
    } catch (const core::GraphError& e) {
      // The records before the refused one are made; the refused one changed nothing.
      refused = e.what();
    }
    for (std::size_t i = 0; i < ids_.size(); ++i) properties_ += waiting_[done + i].fields;
    created_ += ids_.size();
    done += ids_.size();
    attempted = done;
    if (!refused) break;
    take_back_names(done);
    // As one call per record would: the record that fills the error list is not counted.
    if (errors_.add(waiting_[done].row, std::move(*refused))) {
      stop = true;
      break;
    }
    attempted = ++done;
  }
  items_.clear();
  waiting_.clear();
  if (attempted > 0) writer_.attempted(attempted);
  return stop;
}

namespace {

core::CompactProps& props_of(core::CompactProps& item) { return item; }
core::CompactProps& props_of(core::WriteTx::EncodedEdge& item) { return item.props; }

}  // namespace

template <class Encoded>
void CsvCreator<Encoded>::take_back_names(std::size_t refused) {
  core::WriteTx& tx = writer_.tx();
  const std::uint32_t mark = waiting_[refused].names;
  if (tx.names_mark() <= mark) return;
  // Every name interned since the mark came with this record or one waiting after it, and none
  // of them is made: the later ones holding such names are written again by name once they go.
  using Named = std::vector<std::pair<std::string, core::PropertyValue>>;
  std::vector<std::optional<Named>> named(items_.size());
  for (std::size_t i = refused + 1; i < items_.size(); ++i) {
    const core::CompactProps& props = props_of(items_[i]);
    const core::CompactProps::KeyList keys = props.keys();
    if (std::any_of(keys.begin(), keys.end(), [mark](std::uint32_t key) { return key >= mark; })) {
      named[i] = props.named_entries(tx.interner());
    }
  }
  tx.forget_names_since(mark);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = refused + 1; i < items_.size(); ++i) {
    waiting_[i].names = tx.names_mark();
    intern_common_(tx);
    if (!named[i]) continue;
    bytes.clear();
    for (const auto& [name, value] : *named[i]) {
      core::compact_props::encode_entry(bytes, tx.intern_name(name), value);
    }
    props_of(items_[i]) = core::CompactProps(bytes, static_cast<std::uint16_t>(named[i]->size()));
  }
}

template class CsvCreator<core::CompactProps>;
template class CsvCreator<core::WriteTx::EncodedEdge>;

CsvPropertyBuilder::CsvPropertyBuilder(const std::vector<CsvColumnMapping>& mappings) {
  for (const CsvColumnMapping& m : mappings) {
    if (std::find(names_.begin(), names_.end(), m.property) == names_.end()) {
      names_.push_back(m.property);
    }
  }
  std::sort(names_.begin(), names_.end());
  for (const CsvColumnMapping& m : mappings) {
    const auto at = std::lower_bound(names_.begin(), names_.end(), m.property);
    columns_.push_back(Column{m.column, m.kind, static_cast<std::size_t>(at - names_.begin())});
  }
  key_ids_.resize(names_.size());
  slots_.resize(names_.size());
  filled_.resize(names_.size());
}

std::uint64_t CsvPropertyBuilder::type(std::span<const std::string_view> fields) {
  std::uint64_t count = 0;
  encoded_bytes_ = 0;
  for (const Column& c : columns_) {
    if (c.column >= fields.size()) continue;
    // A field that fails its type leaves what an earlier mapping of the property gave.
    CsvScalar typed;
    if (!type_csv_field(fields[c.column], c.kind, typed)) continue;
    slots_[c.slot] = typed;
    filled_[c.slot] = true;
    // A tag, a key of up to four bytes, a length of up to four and the value's bytes.
    encoded_bytes_ += fields[c.column].size() + 9;
    ++count;
  }
  return count;
}

core::PropertyMap CsvPropertyBuilder::take_map() {
  core::PropertyMap props;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!filled_[i]) continue;
    props.emplace_hint(props.end(), names_[i], slots_[i].value());
    filled_[i] = false;
  }
  return props;
}

core::CompactProps CsvPropertyBuilder::take_encoded(core::WriteTx& tx) {
  // Written into the reused buffer, then copied once into a buffer of just the right size.
  scratch_.clear();
  scratch_.reserve(encoded_bytes_);
  std::uint16_t entries = 0;
  if (const std::uint64_t serial = tx.interner().serial(); serial != key_serial_) {
    std::fill(key_ids_.begin(), key_ids_.end(), std::nullopt);
    key_serial_ = serial;
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!filled_[i]) continue;
    if (!key_ids_[i]) key_ids_[i] = tx.intern_name(names_[i]);
    slots_[i].encode(scratch_, *key_ids_[i]);
    ++entries;
    filled_[i] = false;
  }
  return core::CompactProps(scratch_, entries);
}

void CsvPropertyBuilder::drop() { std::fill(filled_.begin(), filled_.end(), false); }

HttpResponse commit_failed_response(std::string_view message) {
  return error_response(500, "commit failed: " + std::string(message));
}

JsonValue csv_time_ms(Clock::duration elapsed) {
  const auto ns = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  const double ms =
      (static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9) *
      1000.0;
  JsonValue out;
  if (std::isfinite(ms)) out.data = ms;
  return out;
}

JsonValue csv_errors_json(const std::vector<CsvRowError>& errors) {
  JsonValue out;
  JsonArray& list = out.data.emplace<JsonArray>();
  list.reserve(errors.size());
  for (const CsvRowError& e : errors) {
    JsonObject& entry = list.emplace_back().data.emplace<JsonObject>();
    entry["error"].data = e.error;
    entry["row"].data = e.row;
  }
  return out;
}

HttpResponse import_csv_nodes(registry::DatabaseRegistry& registry, const JsonValue& body,
                              CsvCreationForm form) {
  const std::string* csv = string_member(body, "csv");
  if (!csv) return error_response(400, "missing 'csv' field");
  const std::string* label_member = string_member(body, "label");
  const std::string_view label =
      label_member ? cypher::trim_white_space(*label_member) : std::string_view();
  if (label.empty()) return error_response(400, "missing or empty 'label' field");
  const JsonValue* columns = member(body, "columns");
  const auto* column_list = columns ? std::get_if<JsonArray>(&columns->data) : nullptr;
  if (!column_list || column_list->empty()) {
    return error_response(400, "missing or empty 'columns' array");
  }
  cypher::csv::CsvViewReader reader =
      open_csv_reader(*csv, parse_csv_delimiter(member(body, "delimiter")));
  const JsonValue* skip = member(body, "skip_header");
  const bool* skip_flag = skip ? std::get_if<bool>(&skip->data) : nullptr;
  CsvHeaderIndex header;
  if (!skip_flag || *skip_flag) {
    try {
      header = read_header_index(reader);
    } catch (const cypher::csv::CsvReadError& e) {
      return error_response(400, std::string("CSV header error: ") + e.what());
    }
  }
  const std::vector<CsvColumnMapping> mappings = parse_column_mappings(*columns, header, {});
  if (mappings.empty()) return error_response(400, "no valid column mappings");
  const std::string* named = string_member(body, "database");
  const std::string database = named ? *named : registry.default_name();
  std::shared_ptr<registry::DatabaseHandle> handle = registry.get(database);
  if (!handle) return error_response(404, "database '" + database + "' not found");
  if (handle->read_only()) return error_response(403, "database '" + database + "' is read-only");

  const std::vector<std::string> labels{std::string(label)};
  // The reader hands out slices of the text, which can be written as they are once it is UTF-8
  // (always so for a parsed request).
  if (!cypher::csv::is_valid_utf8(*csv)) form = CsvCreationForm::kSingle;
  CsvPropertyBuilder typed(mappings);
  CsvRowErrors errors;
  const Clock::time_point started = Clock::now();
  CsvBatchWriter writer(handle->graph());
  writer.tx().reserve_nodes(std::min(csv_record_bound(*csv), kCsvReserveRecords));
  CsvInternedName label_name(label);
  CsvCreator<core::CompactProps> creator(
      writer, errors, form, [&label_name](core::WriteTx& tx) { label_name.id(tx); },
      [&label_name](core::WriteTx& tx, std::span<core::CompactProps> items,
                    std::vector<std::uint64_t>& ids) {
        const std::uint32_t label_id = label_name.id(tx);
        tx.create_encoded_nodes(std::span(&label_id, 1), items, ids);
      });
  try {
    std::vector<std::string_view> fields;
    std::uint64_t row = 0;
    for (;;) {
      try {
        if (!reader.next_record(fields)) break;
        ++row;
      } catch (const cypher::csv::CsvReadError& e) {
        ++row;
        if (creator.flush() || errors.add(row, e.what())) break;
        continue;
      }
      const std::uint64_t count = typed.type(fields);
      if (creator.batched()) {
        if (creator.add(row, count,
                        [&typed](core::WriteTx& tx) { return typed.take_encoded(tx); })) {
          break;
        }
        continue;
      }
      if (creator.single(
              row, create_checked_node(writer.tx(), writer.constrained(), labels, typed.take_map()),
              count)) {
        break;
      }
    }
    creator.flush();
    writer.finish();
  } catch (const CsvCommitFailed& e) {
    // The batches committed before stay, and the next save must write them.
    if (writer.committed_any()) handle->set_modified();
    return commit_failed_response(e.what());
  }
  const std::uint64_t created = creator.created();
  const std::uint64_t properties = creator.properties();
  if (created > 0) handle->set_modified();
  registry::purge_allocator_caches();
  const Clock::duration elapsed = Clock::now() - started;

  JsonValue result;
  JsonObject& out = result.data.emplace<JsonObject>();
  out["errors"] = csv_errors_json(errors.list());
  out["labels_added"].data = created;
  out["nodes_created"].data = created;
  out["properties_set"].data = properties;
  out["time_ms"] = csv_time_ms(elapsed);
  return json_into_response(result);
}

boost::asio::awaitable<HttpResponse> import_csv_handler(HttpState state, HttpRequest& request) {
  const auto work = [&state, &request] {
    const JsonValue body = json_body(request);
    // The parsed body holds the text now: the raw one (up to 512 MiB) goes before the import.
    std::string().swap(request.body);
    return import_csv_nodes(*state.registry, body);
  };
  HttpResponse response = co_await run_blocking(work);
  co_return response;
}

}  // namespace lumivale::server::http
