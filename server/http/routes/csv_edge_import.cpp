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

NodeKeyIndex::NodeKeyIndex(std::size_t expected) {
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, expected * 2));
  slots_.resize(capacity);
  mask_ = capacity - 1;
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

bool NodeKeyIndex::insert(std::string_view text, std::uint64_t id) {
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  std::size_t i = hash & mask_;
  for (;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.data == nullptr) break;
    if (slot.hash == hash && std::string_view(slot.data, slot.length) == text) return false;
  }
  // The table keeps half its slots free: a probe always ends.
  if (size_ + 1 > slots_.size() / 2) throw std::length_error("key index is full");
  slots_[i] = Slot{keep(text), hash, id, text.size()};
  ++size_;
  return true;
}

std::optional<std::uint64_t> NodeKeyIndex::find(std::string_view text) const {
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.data == nullptr) return std::nullopt;
    if (slot.hash == hash && std::string_view(slot.data, slot.length) == text) return slot.id;
  }
}

std::variant<NodeKeyIndex, std::string> build_node_key_index(const core::GraphAccess& tx,
                                                             std::string_view label,
                                                             std::uint32_t key_id) {
  const core::IdList ids = tx.nodes_with_label(label);
  NodeKeyIndex index(ids.size());
  std::string text;
  for (const std::uint64_t id : ids) {
    std::optional<core::PropertyValue> value;
    try {
      value = tx.get_node(id)->properties.get(key_id);
    } catch (const core::GraphError& e) {
      return std::string(e.what());
    }
    if (!value) continue;
    text.clear();
    if (!append_key_text(*value, text)) continue;
    if (!index.insert(text, id)) {
      const std::optional<std::string_view> name = tx.interner().try_name(key_id);
      return "duplicate value '" + text + "' for " + std::string(label) + "." +
             std::string(name ? *name : std::string_view("?"));
    }
  }
  return index;
}

HttpResponse import_csv_edges(registry::DatabaseRegistry& registry, const JsonValue& body) {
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

  CsvRowErrors errors;
  std::uint64_t created = 0;
  std::uint64_t properties = 0;
  const Clock::time_point started = Clock::now();
  CsvBatchWriter writer(handle->graph());
  try {
    std::vector<std::string_view> fields;
    std::uint64_t row = 0;
    const auto key_error = [&](std::uint64_t column, const NodeKeyIndex& keys, const char* end,
                               std::uint64_t& id) -> std::optional<std::string> {
      if (column >= fields.size() || fields[column].empty()) {
        return std::string("empty ") + end + " key";
      }
      const std::optional<std::uint64_t> found = keys.find(fields[column]);
      if (!found) return std::string(end) + " node not found: '" + std::string(fields[column]) + "'";
      id = *found;
      return std::nullopt;
    };
    for (;;) {
      try {
        if (!reader.next_record(fields)) break;
        ++row;
      } catch (const cypher::csv::CsvReadError& e) {
        ++row;
        if (errors.add(row, e.what())) break;
        continue;
      }
      std::uint64_t from = 0;
      std::uint64_t to = 0;
      std::optional<std::string> failed = key_error(*source_column, source_keys, "source", from);
      if (!failed) failed = key_error(*target_column, target_keys, "target", to);
      if (failed) {
        if (errors.add(row, std::move(*failed))) break;
        continue;
      }
      core::PropertyMap props;
      std::uint64_t count = 0;
      for (const CsvColumnMapping& m : mappings) {
        if (m.column >= fields.size()) continue;
        std::optional<core::PropertyValue> value = convert_csv_field(fields[m.column], m.kind);
        if (!value) continue;
        props.insert_or_assign(m.property, std::move(*value));
        ++count;
      }
      if (std::optional<std::string> failed =
              create_checked_edge(writer.tx(), from, to, type, std::move(props))) {
        if (errors.add(row, std::move(*failed))) break;
      } else {
        ++created;
        properties += count;
      }
      writer.attempted();
    }
    writer.finish();
  } catch (const CsvCommitFailed& e) {
    // The batches committed before stay, and the next save must write them.
    if (writer.committed_any()) handle->set_modified();
    return commit_failed_response(e.what());
  }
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
    return import_csv_edges(*state.registry, body);
  };
  HttpResponse response = co_await run_blocking(work);
  co_return response;
}

}  // namespace lumivale::server::http
