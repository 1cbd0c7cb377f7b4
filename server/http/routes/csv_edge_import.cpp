// The key indexes are built on one read transaction, which is released on every path before the
// writer lock is waited for: an import never holds a reader slot while it waits or writes.
#include "server/http/routes/csv_edge_import.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/unicode_text.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/http/routes/csv_import.h"
#include "server/registry/allocator.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeyBlockBytes = 1 << 20;

// The endpoint `which` of the body, or the answer's message when it is not complete.
std::variant<CsvEndpointSpec, std::string> parse_endpoint(const JsonValue& body,
                                                          const std::string& which) {
  const JsonValue* spec = csv_member(body, which);
  if (!spec) return "missing '" + which + "' field";
  CsvEndpointSpec out;
  const std::pair<const char*, std::string*> members[] = {
      {"label", &out.label}, {"column", &out.column}, {"property", &out.property}};
  for (const auto& [name, target] : members) {
    const std::string* text = csv_string_member(*spec, name);
    const std::string_view trimmed = text ? cypher::trim_white_space(*text) : std::string_view();
    if (trimmed.empty()) return which + "." + name + " is required";
    *target = std::string(trimmed);
  }
  return out;
}

}  // namespace

bool append_key_text(const core::PropertyValue& value, std::string& out) {
  const core::PropertyValue::Data& data = value.data();
  if (const bool* b = std::get_if<bool>(&data)) {
    out += *b ? "true" : "false";
    return true;
  }
  if (const std::int64_t* i = std::get_if<std::int64_t>(&data)) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *i);
    out.append(buffer, result.ptr);
    return true;
  }
  if (const double* d = std::get_if<double>(&data)) {
    if (std::isnan(*d)) {
      out += "NaN";
    } else if (std::isinf(*d)) {
      out += *d < 0 ? "-inf" : "inf";
    } else {
      // The shortest fixed-point digits that read back: no exponent, no ".0" on integral values.
      char buffer[400];
      const auto result =
          std::to_chars(buffer, buffer + sizeof buffer, *d, std::chars_format::fixed);
      out.append(buffer, result.ptr);
    }
    return true;
  }
  if (const std::string* s = std::get_if<std::string>(&data)) {
    out += *s;
    return true;
  }
  return false;
}

std::optional<std::int64_t> canonical_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  if (digits.front() == '0' && (digits.size() > 1 || negative)) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

constexpr std::uint64_t kFibonacci = 0x9E3779B97F4A7C15ULL;

std::size_t int_slot(std::int64_t key, int shift) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * kFibonacci) >> shift);
}

}  // namespace

NodeKeyIndex::NodeKeyIndex(std::size_t expected) : expected_(expected) {}

std::size_t NodeKeyIndex::capacity() const {
  // Half the slots stay free: probes are short and always end.
  return std::bit_ceil(std::max<std::size_t>(16, expected_ * 2));
}

const char* NodeKeyIndex::keep(std::string_view text) {
  if (text.size() > left_ || free_ == nullptr) {
    const std::size_t size = std::max(kKeyBlockBytes, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return at;
}

bool NodeKeyIndex::insert_integer(std::int64_t value, std::uint64_t id) {
  if (ints_.empty()) {
    const std::size_t n = capacity();
    ints_.resize(n);
    int_shift_ = 64 - std::countr_zero(n);
  }
  const std::size_t mask = ints_.size() - 1;
  std::size_t i = int_slot(value, int_shift_);
  for (;; i = (i + 1) & mask) {
    IntSlot& slot = ints_[i];
    if (slot.id_plus_one == 0) break;
    if (slot.key == value) return false;
  }
  if (size_ >= expected_) throw std::length_error("key index is full");
  ints_[i] = IntSlot{value, id + 1};
  ++size_;
  return true;
}

void NodeKeyIndex::prefetch_integer(std::int64_t value) const {
  if (!ints_.empty()) __builtin_prefetch(&ints_[int_slot(value, int_shift_)]);
}

bool NodeKeyIndex::insert(std::string_view text, std::uint64_t id) {
  if (const std::optional<std::int64_t> number = canonical_integer(text)) {
    return insert_integer(*number, id);
  }
  if (texts_.empty()) texts_.resize(capacity());
  const std::size_t mask = texts_.size() - 1;
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  std::size_t i = hash & mask;
  for (;; i = (i + 1) & mask) {
    const TextSlot& slot = texts_[i];
    if (slot.data == nullptr) break;
    if (slot.tag == tag && std::string_view(slot.data, slot.length) == text) return false;
  }
  if (size_ >= expected_ || text.size() > UINT32_MAX) throw std::length_error("key index is full");
  texts_[i] = TextSlot{keep(text), id, static_cast<std::uint32_t>(text.size()), tag};
  ++size_;
  return true;
}

NodeKeyIndex::Probe NodeKeyIndex::probe(std::string_view text) const {
  Probe p;
  p.text = text;
  if (const std::optional<std::int64_t> number = canonical_integer(text)) {
    p.is_number = true;
    p.number = *number;
    if (!ints_.empty()) __builtin_prefetch(&ints_[int_slot(p.number, int_shift_)]);
    return p;
  }
  p.hash = std::hash<std::string_view>{}(text);
  if (!texts_.empty()) __builtin_prefetch(&texts_[p.hash & (texts_.size() - 1)]);
  return p;
}

std::optional<std::uint64_t> NodeKeyIndex::find(std::string_view text) const {
  return find(probe(text));
}

std::optional<std::uint64_t> NodeKeyIndex::find(const Probe& p) const {
  if (p.is_number) {
    if (ints_.empty()) return std::nullopt;
    const std::size_t mask = ints_.size() - 1;
    for (std::size_t i = int_slot(p.number, int_shift_);; i = (i + 1) & mask) {
      const IntSlot& slot = ints_[i];
      if (slot.id_plus_one == 0) return std::nullopt;
      if (slot.key == p.number) return slot.id_plus_one - 1;
    }
  }
  if (texts_.empty()) return std::nullopt;
  const std::size_t mask = texts_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(p.hash >> 32);
  for (std::size_t i = p.hash & mask;; i = (i + 1) & mask) {
    const TextSlot& slot = texts_[i];
    if (slot.data == nullptr) return std::nullopt;
    if (slot.tag == tag && std::string_view(slot.data, slot.length) == p.text) return slot.id;
  }
}

std::variant<NodeKeyIndex, std::string> build_node_key_index(const core::GraphAccess& tx,
                                                             std::string_view label,
                                                             std::uint32_t key_id) {
  const core::IdList ids = tx.nodes_with_label(label);
  NodeKeyIndex index(ids.size());
  const auto duplicate = [&](std::string_view text) {
    const std::optional<std::string_view> name = tx.interner().try_name(key_id);
    return "duplicate value '" + std::string(text) + "' for " + std::string(label) + "." +
           std::string(name ? *name : std::string_view("?"));
  };
  // Integer keys go in a few at a time, their slots read ahead meanwhile; every key still goes
  // in in node order, so the first repeated text is the one reported.
  constexpr std::size_t kAhead = 16;
  std::pair<std::int64_t, std::uint64_t> pending[kAhead];
  std::size_t waiting = 0;
  const auto flush = [&]() -> std::optional<std::string> {
    for (std::size_t i = 0; i < waiting; ++i) {
      if (!index.insert_integer(pending[i].first, pending[i].second)) {
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, pending[i].first);
        return duplicate(std::string_view(buffer, r.ptr - buffer));
      }
    }
    waiting = 0;
    return std::nullopt;
  };
  std::string text;
  // The values are read a slice of nodes at a time: one entry into the snapshot per slice, and no
  // copy of the records.
  constexpr std::size_t kSlice = 4096;
  std::vector<std::optional<core::PropertyValue>> values;
  const std::uint32_t keys[] = {key_id};
  for (std::size_t at = 0; at < ids.size(); ++at) {
    if (at % kSlice == 0) {
      const std::size_t n = std::min(kSlice, ids.size() - at);
      values.assign(n, std::nullopt);
      try {
        tx.node_properties_batch(std::span(ids).subspan(at, n), keys, values);
      } catch (const core::GraphError& e) {
        return std::string(e.what());
      }
    }
    const std::uint64_t id = ids[at];
    std::optional<core::PropertyValue>& value = values[at % kSlice];
    if (!value) continue;
    if (const std::int64_t* number = std::get_if<std::int64_t>(&value->data())) {
      if (index.size() == 0) {
        // The first key makes the table whose slots the later ones read ahead.
        index.insert_integer(*number, id);
        continue;
      }
      index.prefetch_integer(*number);
      pending[waiting++] = {*number, id};
      if (waiting == kAhead) {
        if (auto failed = flush()) return std::move(*failed);
      }
      continue;
    }
    text.clear();
    if (!append_key_text(*value, text)) continue;
    if (auto failed = flush()) return std::move(*failed);
    if (!index.insert(text, id)) return duplicate(text);
  }
  if (auto failed = flush()) return std::move(*failed);
  return index;
}

HttpResponse import_csv_edges(registry::DatabaseRegistry& registry, const JsonValue& body,
                              CsvCreationForm form) {
  const std::string* csv = csv_string_member(body, "csv");
  if (!csv) return error_response(400, "missing 'csv' field");
  const std::string* type_member = csv_string_member(body, "edge_type");
  const std::string_view type =
      type_member ? cypher::trim_white_space(*type_member) : std::string_view();
  if (type.empty()) return error_response(400, "missing or empty 'edge_type' field");
  auto source_spec = parse_endpoint(body, "source");
  if (auto* message = std::get_if<std::string>(&source_spec)) return error_response(400, *message);
  auto target_spec = parse_endpoint(body, "target");
  if (auto* message = std::get_if<std::string>(&target_spec)) return error_response(400, *message);
  const CsvEndpointSpec& source = std::get<CsvEndpointSpec>(source_spec);
  const CsvEndpointSpec& target = std::get<CsvEndpointSpec>(target_spec);

  cypher::csv::CsvViewReader reader =
      open_csv_reader(*csv, parse_csv_delimiter(csv_member(body, "delimiter")));
  const JsonValue* skip = csv_member(body, "skip_header");
  const bool* skip_flag = skip ? std::get_if<bool>(&skip->data) : nullptr;
  CsvHeaderIndex header;
  if (!skip_flag || *skip_flag) {
    try {
      header = read_header_index(reader);
    } catch (const cypher::csv::CsvReadError& e) {
      return error_response(400, std::string("CSV header error: ") + e.what());
    }
  }
  const std::optional<std::uint64_t> source_column = resolve_csv_column(header, source.column);
  if (!source_column) {
    return error_response(400, "source column '" + source.column + "' not found in CSV headers");
  }
  const std::optional<std::uint64_t> target_column = resolve_csv_column(header, target.column);
  if (!target_column) {
    return error_response(400, "target column '" + target.column + "' not found in CSV headers");
  }
  std::vector<CsvColumnMapping> mappings;
  if (const JsonValue* columns = csv_member(body, "columns")) {
    const std::uint64_t keys[] = {*source_column, *target_column};
    mappings = parse_column_mappings(*columns, header, keys);
  }
  const std::string* named = csv_string_member(body, "database");
  const std::string database = named ? *named : registry.default_name();
  std::shared_ptr<registry::DatabaseHandle> handle = registry.get(database);
  if (!handle) return error_response(404, "database '" + database + "' not found");
  if (handle->read_only()) return error_response(403, "database '" + database + "' is read-only");

  std::optional<NodeKeyIndex> source_index;
  std::optional<NodeKeyIndex> target_storage;
  {
    std::optional<core::ReadTx> read;
    try {
      read.emplace(handle->graph().begin_read());
    } catch (const core::GraphError& e) {
      return error_response(500, std::string("failed to read database: ") + e.what());
    }
    const auto build = [&read](const CsvEndpointSpec& end,
                               std::optional<NodeKeyIndex>& into) -> std::optional<std::string> {
      const std::optional<std::uint32_t> key = read->interner().lookup(end.property);
      if (!key) return "property '" + end.property + "' not found in database";
      auto built = build_node_key_index(*read, end.label, *key);
      if (auto* message = std::get_if<std::string>(&built)) return std::move(*message);
      into.emplace(std::move(std::get<NodeKeyIndex>(built)));
      return std::nullopt;
    };
    if (auto failed = build(source, source_index)) return error_response(400, *failed);
    // The same label and property share one index.
    if (target.label != source.label || target.property != source.property) {
      if (auto failed = build(target, target_storage)) return error_response(400, *failed);
    }
  }
  const NodeKeyIndex& source_keys = *source_index;
  const NodeKeyIndex& target_keys = target_storage ? *target_storage : *source_index;

  // The reader hands out slices of the text, which can be written as they are once it is UTF-8
  // (always so for a parsed request).
  if (!cypher::csv::is_valid_utf8(*csv)) form = CsvCreationForm::kSingle;
  CsvPropertyBuilder typed(mappings);
  CsvRowErrors errors;
  const Clock::time_point started = Clock::now();
  CsvBatchWriter writer(handle->graph());
  // Relationships without properties take no record of their own.
  if (!mappings.empty()) {
    writer.tx().reserve_edges(std::min(csv_record_bound(*csv), kCsvReserveRecords));
  }
  CsvInternedName type_name(type);
  CsvCreator<core::WriteTx::EncodedEdge> creator(
      writer, errors, form, [&type_name](core::WriteTx& tx) { type_name.id(tx); },
      [&type_name](core::WriteTx& tx, std::span<core::WriteTx::EncodedEdge> items,
                   std::vector<std::uint64_t>& ids) {
        tx.create_encoded_edges(type_name.id(tx), items, ids);
      });
  try {
    std::vector<std::string_view> fields;
    std::uint64_t row = 0;
    // A missing or empty key field probes nothing.
    const auto probe = [&fields](std::uint64_t column, const NodeKeyIndex& keys) {
      const bool given = column < fields.size() && !fields[column].empty();
      return given ? std::optional<NodeKeyIndex::Probe>(keys.probe(fields[column])) : std::nullopt;
    };
    const auto key_error = [](const std::optional<NodeKeyIndex::Probe>& key,
                              const NodeKeyIndex& keys, const char* end,
                              std::uint64_t& id) -> std::optional<std::string> {
      if (!key) return std::string("empty ") + end + " key";
      const std::optional<std::uint64_t> found = keys.find(*key);
      if (!found) return std::string(end) + " node not found: '" + std::string(key->text) + "'";
      id = *found;
      return std::nullopt;
    };
    for (;;) {
      try {
        if (!reader.next_record(fields)) break;
        ++row;
      } catch (const cypher::csv::CsvReadError& e) {
        ++row;
        if (creator.flush() || errors.add(row, e.what())) break;
        continue;
      }
      const std::optional<NodeKeyIndex::Probe> source_key = probe(*source_column, source_keys);
      const std::optional<NodeKeyIndex::Probe> target_key = probe(*target_column, target_keys);
      // The fields are typed while the key slots are read; a record with a key error drops them.
      const std::uint64_t count = typed.type(fields);
      std::uint64_t from = 0;
      std::uint64_t to = 0;
      std::optional<std::string> failed = key_error(source_key, source_keys, "source", from);
      if (!failed) failed = key_error(target_key, target_keys, "target", to);
      if (failed) {
        typed.drop();
        if (creator.flush() || errors.add(row, std::move(*failed))) break;
        continue;
      }
      if (creator.batched()) {
        const auto encode = [&typed, from, to](core::WriteTx& tx) {
          return core::WriteTx::EncodedEdge{from, to, typed.take_encoded(tx)};
        };
        if (creator.add(row, count, encode)) {
          break;
        }
        continue;
      }
      if (creator.single(row,
                         create_checked_edge(writer.tx(), writer.constrained(), from, to, type,
                                             typed.take_map()),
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
  out["edges_created"].data = created;
  out["errors"] = csv_errors_json(errors.list());
  out["properties_set"].data = properties;
  out["time_ms"] = csv_time_ms(elapsed);
  return json_into_response(result);
}

boost::asio::awaitable<HttpResponse> import_csv_edges_handler(HttpState state,
                                                              HttpRequest& request) {
  const auto work = [&state, &request] {
    const JsonValue body = json_body(request);
    // The parsed body holds the text now: the raw one (up to 512 MiB) goes before the import.
    std::string().swap(request.body);
    return import_csv_edges(*state.registry, body);
  };
  HttpResponse response = co_await run_blocking(work);
  co_return response;
}

}  // namespace lumivale::server::http
