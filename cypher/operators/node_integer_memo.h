// Integer properties of nodes already read by one operator, kept across its batches: the end
// nodes of a long expansion come back row after row, and reading each one's property bytes again
// is a cache miss per row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cypher/eval/query_context.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

class NodeIntegerMemo {
 public:
  // Rows the owner has read; the memo starts once they outnumber a quarter of the node ids, so
  // that its arrays (9 bytes per node id and key) cost a few bytes per row at most.
  void count_rows(std::size_t rows) { rows_seen_ += rows; }

  // The integer under `key` of every node of `ids` into `values` (as long as `ids`); false when a
  // node lacks an integer there (or is gone). None when the memo is not in use: the caller reads
  // the store. Graph errors pass through.
  std::optional<bool> read(const core::GraphAccess& graph, std::span<const std::uint64_t> ids,
                           std::uint32_t key, std::span<std::int64_t> values);

 private:
  enum State : std::uint8_t { kUnread = 0, kInteger = 1, kOther = 2 };
  struct Column {
    std::uint32_t key = 0;
    std::vector<std::int64_t> values;
    std::vector<std::uint8_t> states;
  };
  bool usable(const core::GraphAccess& graph);
  Column& column(const core::GraphAccess& graph, std::uint32_t key);

  std::size_t rows_seen_ = 0;
  std::uint64_t id_bound_ = 0;  // node ids below it are kept
  bool off_ = false;            // the statement wrote: what is kept may be stale
  std::optional<eval::QueryStatistics> statistics_;  // the counters when the first value was kept
  std::vector<Column> columns_;
  std::vector<std::uint64_t> unread_;
  std::vector<std::int64_t> read_values_;
  std::vector<std::uint8_t> read_present_;
  eval::MemoryCharge charge_;
};

}  // namespace lumivale::cypher::operators
