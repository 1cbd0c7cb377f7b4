// POST /api/import/csv/edges: relationships of one type from CSV text inside a JSON request,
// between existing nodes found by the text of a key property, with typed properties from chosen
// columns; batches, row errors and the answer as for the node import.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/property_value.h"
#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/routes/csv_import.h"

namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::http {

using cypher::functions::JsonValue;

// One end of the relationships: the nodes of `label` whose `property` has the text of the
// record's field at `column`. Each member trimmed of white space, none empty.
struct CsvEndpointSpec {
  std::string label;
  std::string column;
  std::string property;
};

// The key text of a node's property value, appended to `out`; false for a kind that has none
// (null, bytes, lists, maps, temporal values, points, vectors). Floats are written without an
// exponent in their shortest digits, integral ones without a fraction ("3", "2.5",
// "100000000000000000000", "inf", "-inf", "NaN").
bool append_key_text(const core::PropertyValue& value, std::string& out);

// Key text → node id, every text once. Texts of integers in their shortest form ("7", "-12",
// never "07", "+7" or "-0") are held by their number in a table of their own, the others in the
// index's own blocks; each table is sized once, when first used, for the count the index is built
// for.
class NodeKeyIndex {
 public:
  explicit NodeKeyIndex(std::size_t expected);
  NodeKeyIndex(NodeKeyIndex&&) noexcept = default;
  NodeKeyIndex& operator=(NodeKeyIndex&&) noexcept = default;

  // False, and nothing stored, when `text` is there already. At most `expected` texts.
  bool insert(std::string_view text, std::uint64_t id);
  // The same for the text of `value`.
  bool insert_integer(std::int64_t value, std::uint64_t id);
  std::optional<std::uint64_t> find(std::string_view text) const;
  std::size_t size() const { return size_; }

  // A text ready to look up, its slot read ahead: lookups of a record's two keys and the typing of
  // its fields overlap with the memory reads.
  struct Probe {
    std::string_view text;
    std::uint64_t hash = 0;
    std::int64_t number = 0;
    bool is_number = false;
  };
  Probe probe(std::string_view text) const;
  std::optional<std::uint64_t> find(const Probe& probe) const;

  // Reads ahead the slot `value` lands in (index builds insert many in a row).
  void prefetch_integer(std::int64_t value) const;

 private:
  struct TextSlot {
    const char* data = nullptr;  // nullptr: free
    std::uint64_t id = 0;
    std::uint32_t length = 0;
    std::uint32_t tag = 0;  // the hash's high half
  };
  struct IntSlot {
    std::int64_t key = 0;
    std::uint64_t id_plus_one = 0;  // 0: free
  };
  const char* keep(std::string_view text);
  std::size_t capacity() const;

  std::size_t expected_ = 0;
  std::vector<TextSlot> texts_;
  std::vector<IntSlot> ints_;
  int int_shift_ = 64;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

// The number of an integer's shortest text: an optional "-", then "0" alone or digits without a
// leading zero, fitting 64 bits; "-0" is no such text.
std::optional<std::int64_t> canonical_integer(std::string_view text);

// The index of `label`'s nodes by the key text of property `key_id`, as `tx` sees them, or the
// message of a failure: a node that cannot be read, or two nodes with one key text.
std::variant<NodeKeyIndex, std::string> build_node_key_index(const core::GraphAccess& tx,
                                                             std::string_view label,
                                                             std::uint32_t key_id);

// The whole relationship import of an already parsed body (blocking: waits for writer locks).
HttpResponse import_csv_edges(registry::DatabaseRegistry& registry, const JsonValue& body,
                              CsvCreationForm form = CsvCreationForm::kBatch);

boost::asio::awaitable<HttpResponse> import_csv_edges_handler(HttpState state,
                                                              HttpRequest& request);

}  // namespace lumivale::server::http
