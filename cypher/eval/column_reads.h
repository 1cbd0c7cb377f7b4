// Integer node properties read from the store's columns instead of each node's record: while a
// chunk of a parallel run evaluates its rows over a graph nothing changes, `n.key` of a node the
// row holds reads 9 bytes of a column (NodeIntCells) where a whole record would come into the
// cache. A key gets its column once the store has one (it builds one after a table's worth of
// reads asked for it); a key whose records or column hold a value of another kind reads the
// records from there on (no column is asked for it), and so does a read the column cannot answer
// (no such node, the table changed), so every answer and error is the record's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/graph/node_column_cache.h"
#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

class ColumnReads {
 public:
  // Installs the reads of `graph`'s columns on this thread for the scope's lifetime (the ones
  // installed before come back after). `graph` must not change while they are installed.
  explicit ColumnReads(const core::GraphAccess& graph);
  ~ColumnReads();
  ColumnReads(const ColumnReads&) = delete;
  ColumnReads& operator=(const ColumnReads&) = delete;

  // Slow reads of a key between two asks for its column.
  static constexpr std::uint64_t kAskEvery = 1024;
  // Keys followed at most; reads of others go to the records.
  static constexpr std::size_t kMaxKeys = 8;

 private:
  friend bool read_column_cell(const core::GraphAccess& graph, std::uint64_t node,
                               std::uint32_t key_id, CypherValue& out);
  friend int read_column_int(const core::GraphAccess& graph, std::uint64_t node,
                             std::uint32_t key_id, std::int64_t& out);
  friend void note_record_value(const core::GraphAccess& graph, std::uint32_t key_id,
                                const CypherValue& value);
  struct Key {
    std::uint32_t key_id = 0;
    bool off = false;  // its column holds other kinds: the records answer
    std::uint64_t slow = 0;
    core::NodeIntCells cells;
  };
  bool read(std::uint64_t node, std::uint32_t key_id, CypherValue& out);
  // 1 (out set), 0 (null) or -1 (the record answers), as read_column_int.
  int read_int(std::uint64_t node, std::uint32_t key_id, std::int64_t& out);
  // The key's entry, a new one while there is room; nullptr past kMaxKeys.
  Key* key_of(std::uint32_t key_id);

  const core::GraphAccess& graph_;
  Key keys_[kMaxKeys];
  std::size_t used_ = 0;
  ColumnReads* previous_;
};

// `node`'s value of `key_id` from a column of the reads installed on this thread for `graph`:
// true with `out` set where one answers, false where the record is to answer.
bool read_column_cell(const core::GraphAccess& graph, std::uint64_t node, std::uint32_t key_id,
                      CypherValue& out);
// The same for a reader that wants the integer itself: 1 with `out` set for an INTEGER, 0 for no
// value (null), -1 where the record is to answer.
int read_column_int(const core::GraphAccess& graph, std::uint64_t node, std::uint32_t key_id,
                    std::int64_t& out);
// After a read read_column_cell left to the record: a value of another kind than INTEGER (null
// aside) sends every later read of the key to the records.
void note_record_value(const core::GraphAccess& graph, std::uint32_t key_id,
                       const CypherValue& value);

}  // namespace lumivale::cypher::eval
