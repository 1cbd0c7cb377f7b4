#include "cypher/eval/column_reads.h"

#include "core/graph/graph_access.h"

namespace lumivale::cypher::eval {
namespace {

thread_local ColumnReads* t_column_reads = nullptr;

}  // namespace

ColumnReads::ColumnReads(const core::GraphAccess& graph)
    : graph_(graph), previous_(t_column_reads) {
  t_column_reads = this;
}

ColumnReads::~ColumnReads() { t_column_reads = previous_; }

ColumnReads::Key* ColumnReads::key_of(std::uint32_t key_id) {
  for (std::size_t i = 0; i < used_; ++i) {
    if (keys_[i].key_id == key_id) return &keys_[i];
  }
  if (used_ == kMaxKeys) return nullptr;
  Key* key = &keys_[used_++];
  key->key_id = key_id;
  return key;
}

int ColumnReads::read_int(std::uint64_t node, std::uint32_t key_id, std::int64_t& out) {
  Key* key = key_of(key_id);
  if (key == nullptr || key->off) return -1;
  if (!key->cells) {
    // Asked at the first read (a column kept from before answers from there on), then after
    // each kAskEvery reads of the records, which count toward the store's building one.
    const std::uint64_t slow = key->slow++;
    if (slow % kAskEvery != 0) return -1;
    if (!graph_.node_int_cells(key_id, slow == 0 ? 0 : kAskEvery, key->cells)) return -1;
    if (!key->cells.column().all_ints) {
      key->off = true;
      key->cells = {};
      return -1;
    }
  }
  switch (key->cells.read(node, out)) {
    case core::kPresentInt:
      return 1;
    case 0:
      return 0;
    default:
      return -1;
  }
}

bool ColumnReads::read(std::uint64_t node, std::uint32_t key_id, CypherValue& out) {
  std::int64_t value = 0;
  switch (read_int(node, key_id, value)) {
    case 1:
      out = CypherValue::integer(value);
      return true;
    case 0:
      out = CypherValue::null();
      return true;
    default:
      return false;
  }
}

bool read_column_cell(const core::GraphAccess& graph, std::uint64_t node, std::uint32_t key_id,
                      CypherValue& out) {
  ColumnReads* reads = t_column_reads;
  if (reads == nullptr || &reads->graph_ != &graph) return false;
  return reads->read(node, key_id, out);
}

int read_column_int(const core::GraphAccess& graph, std::uint64_t node, std::uint32_t key_id,
                    std::int64_t& out) {
  ColumnReads* reads = t_column_reads;
  if (reads == nullptr || &reads->graph_ != &graph) return -1;
  return reads->read_int(node, key_id, out);
}

void note_record_value(const core::GraphAccess& graph, std::uint32_t key_id,
                       const CypherValue& value) {
  ColumnReads* reads = t_column_reads;
  if (reads == nullptr || &reads->graph_ != &graph || value.is_null() ||
      value.is(ValueKind::Integer)) {
    return;
  }
  if (ColumnReads::Key* key = reads->key_of(key_id)) {
    key->off = true;
    key->cells = {};
  }
}

}  // namespace lumivale::cypher::eval
