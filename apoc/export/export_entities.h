// What one export covers and how the writers read it: the ids of the nodes and relationships, each
// entity loaded with its names resolved, the counters every writer returns, the stored-value text
// that the text formats share, and the guard that keeps a document inside the statement's time
// and memory.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc {

using cypher::CypherValue;

// The ids one export covers, in export order: every node first, then every relationship, each id
// once. May hold ids of entities that no longer exist (the writers skip those uncounted).
struct ExportEntities {
  std::vector<std::uint64_t> node_ids;
  std::vector<std::uint64_t> relationship_ids;
};

// A property as read for export: the name borrows from the graph's interner, which never moves
// its names.
using NamedProperty = std::pair<std::string_view, core::PropertyValue>;

struct ExportNode {
  std::vector<std::string_view> labels;   // in the order the node stores them
  std::vector<NamedProperty> properties;  // in stored order
};

struct ExportRelationship {
  std::string_view type_name;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::vector<NamedProperty> properties;  // in stored order
};

// What a writer returns.
struct ExportOutput {
  std::string text;
  std::int64_t nodes = 0;
  std::int64_t relationships = 0;
  std::int64_t properties = 0;
  std::int64_t rows = 0;
};

// Every node id ascending; then, type by type, the relationship ids, all sorted ascending with
// adjacent duplicates removed.
ExportEntities collect_all_entities(const core::GraphAccess& graph);

// The ids of the node values (full or references) of `nodes` and of the relationship values of
// `relationships`, in order of first occurrence, each id once; values of other kinds are skipped.
ExportEntities entities_from_values(std::span<const CypherValue> nodes,
                                    std::span<const CypherValue> relationships);

// The entity with its names resolved; none when it no longer exists.
std::optional<ExportNode> load_export_node(const core::GraphAccess& graph, std::uint64_t id);
std::optional<ExportRelationship> load_export_relationship(const core::GraphAccess& graph,
                                                           std::uint64_t id);
// Only the labels of a node, none when it no longer exists (the end points of relationships).
std::optional<std::vector<std::string_view>> load_export_labels(const core::GraphAccess& graph,
                                                                std::uint64_t id);

// One step over a packed property buffer with the key names resolved. Borrows the buffer and the
// graph: both must outlive the iterator unchanged.
struct NamedPropsIter {
  core::CompactPropsIter entries;
  const core::GraphAccess& graph;
};
// The next (name, value) pair; none once the stored count or the bytes are used up, or at an
// entry that does not decode.
std::optional<NamedProperty> compact_props_next_named(NamedPropsIter& iter);

// A String as it is stored, a temporal value its ISO text (2020-01-01, 2020-01-01T10:00+01:00,
// P1DT2H), any other kind the display text of its runtime value.
void append_stored_value_text(std::string& out, const core::PropertyValue& value);

// Appends the decimal digits of an id or count.
inline void append_decimal(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// Keeps a document that is built whole in memory inside the statement's limits: the time-out
// and the memory guard every 4,096 entities, and the text's growth charged to the statement so a
// document past the memory limit fails with the memory error.
class DocumentBudget {
 public:
  explicit DocumentBudget(std::string& text) : text_(text) {}
  DocumentBudget(const DocumentBudget&) = delete;
  DocumentBudget& operator=(const DocumentBudget&) = delete;

  // After each entity or row read or written.
  void step() {
    if ((++steps_ & 4095) == 0) check();
  }
  // Before writing a list of `items` lines: once the first lines show their size, the text is
  // grown once to hold the rest, instead of being copied at every doubling.
  void begin_lines(std::size_t items) {
    lines_start_ = text_.size();
    lines_left_ = items;
    lines_done_ = 0;
  }
  // After each line of the list written (a skipped entity counts too).
  void line_written() {
    if (++lines_done_ == kSampleLines) reserve_rest();
    step();
  }
  // Charges what the text holds now; also at the end of the document.
  void check();

 private:
  static constexpr std::size_t kSampleLines = 1024;
  void reserve_rest();

  std::string& text_;
  std::size_t lines_start_ = 0;
  std::size_t lines_left_ = 0;
  std::size_t lines_done_ = 0;
  cypher::eval::MemoryCharge charge_;
  std::uint64_t charged_ = 0;
  std::uint64_t steps_ = 0;
};

}  // namespace lumivale::apoc
