#include "cypher/operators/node_integer_memo.h"

#include <algorithm>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::operators {

bool NodeIntegerMemo::usable(const core::GraphAccess& graph) {
  if (off_) return false;
  const eval::QueryContext* context = eval::current_query_context();
  if (!statistics_) {
    // Unoptimized statements read every value from the store: the reference for comparisons.
    if (context != nullptr && !context->optimize) {
      off_ = true;
      return false;
    }
    id_bound_ = graph.next_node_id();
    if (rows_seen_ < id_bound_ / 4) return false;
    statistics_ = context != nullptr ? context->statistics : eval::QueryStatistics{};
    return true;
  }
  // A statement that writes may change what was kept: from then on every read goes to the store.
  if (context != nullptr && context->statistics != *statistics_) {
    off_ = true;
    columns_.clear();
    columns_.shrink_to_fit();
    charge_.reset();
    return false;
  }
  return true;
}

NodeIntegerMemo::Column& NodeIntegerMemo::column(const core::GraphAccess& graph,
                                                 std::uint32_t key) {
  for (Column& c : columns_) {
    if (c.key == key) return c;
  }
  charge_.add(id_bound_ * (sizeof(std::int64_t) + 1));
  Column& c = columns_.emplace_back();
  c.key = key;
  c.values.assign(id_bound_, 0);
  c.states.assign(id_bound_, kUnread);
  // Every node at once, in storage order: the rows seen so far outnumber a quarter of the nodes,
  // and one pass in order costs less than a cache miss per node met in row order.
  const core::IdList all = graph.all_node_ids();
  constexpr std::size_t kBlock = 4096;
  read_values_.resize(kBlock);
  read_present_.resize(kBlock);
  try {
    for (std::size_t from = 0; from < all.size(); from += kBlock) {
      const std::size_t n = std::min(kBlock, all.size() - from);
      const std::span<const std::uint64_t> ids(all.data() + from, n);
      graph.node_property_columns(ids, std::span<const std::uint32_t>(&key, 1),
                                  std::span(read_values_).first(n),
                                  std::span(read_present_).first(n));
      for (std::size_t i = 0; i < n; ++i) {
        if (ids[i] >= id_bound_) continue;
        const bool integer = read_present_[i] == core::kPresentInt;
        c.states[ids[i]] = integer ? kInteger : kOther;
        if (integer) c.values[ids[i]] = read_values_[i];
      }
    }
  } catch (const core::GraphError& e) {
    columns_.pop_back();
    throw CypherError(e);
  }
  return c;
}

std::optional<bool> NodeIntegerMemo::read(const core::GraphAccess& graph,
                                          std::span<const std::uint64_t> ids, std::uint32_t key,
                                          std::span<std::int64_t> values) {
  if (!usable(graph)) return std::nullopt;
  for (std::uint64_t id : ids) {
    if (id >= id_bound_) return std::nullopt;  // created after the memo began
  }
  Column& c = column(graph, key);
  unread_.clear();
  for (std::uint64_t id : ids) {
    if (c.states[id] == kUnread) {
      c.states[id] = kOther;  // marks it listed; set from the read below
      unread_.push_back(id);
    }
  }
  if (!unread_.empty()) {
    read_values_.resize(unread_.size());
    read_present_.resize(unread_.size());
    try {
      graph.node_property_columns(unread_, std::span<const std::uint32_t>(&key, 1), read_values_,
                                  read_present_);
    } catch (const core::GraphError& e) {
      for (std::uint64_t id : unread_) c.states[id] = kUnread;
      throw CypherError(e);
    }
    for (std::size_t i = 0; i < unread_.size(); ++i) {
      if (read_present_[i] == core::kPresentInt) {
        c.states[unread_[i]] = kInteger;
        c.values[unread_[i]] = read_values_[i];
      }
    }
  }
  for (std::size_t r = 0; r < ids.size(); ++r) {
    if (c.states[ids[r]] != kInteger) return false;
    values[r] = c.values[ids[r]];
  }
  return true;
}

}  // namespace lumivale::cypher::operators
