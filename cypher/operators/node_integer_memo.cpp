#include "cypher/operators/node_integer_memo.h"

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::operators {

bool NodeIntegerMemo::usable(const core::GraphAccess& graph) {
  if (off_) return false;
  const eval::QueryContext* context = eval::current_query_context();
  if (!statistics_) {
    // Without shortcuts every read goes to the store, for comparisons with the plain path.
    if (context != nullptr && !context->aggregation_shortcuts) {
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

NodeIntegerMemo::Column& NodeIntegerMemo::column(std::uint32_t key) {
  for (Column& c : columns_) {
    if (c.key == key) return c;
  }
  charge_.add(id_bound_ * (sizeof(std::int64_t) + 1));
  Column& c = columns_.emplace_back();
  c.key = key;
  c.values.assign(id_bound_, 0);
  c.states.assign(id_bound_, kUnread);
  return c;
}

std::optional<bool> NodeIntegerMemo::read(const core::GraphAccess& graph,
                                          std::span<const std::uint64_t> ids, std::uint32_t key,
                                          std::span<std::int64_t> values) {
  if (!usable(graph)) return std::nullopt;
  for (std::uint64_t id : ids) {
    if (id >= id_bound_) return std::nullopt;  // created after the memo began
  }
  Column& c = column(key);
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
