// The graph interface's default answers, for views that have no faster way of their own.
#include "core/graph/graph_access.h"

#include <stdexcept>

#include "core/graph/graph_error.h"
#include "core/interner.h"

namespace lumivale::core {

std::optional<std::uint64_t> GraphAccess::find_node_with_label(
    std::string_view label, FunctionRef<bool(std::uint64_t)> accept) const {
  for (const std::uint64_t node : nodes_with_label(label)) {
    if (accept(node)) return node;
  }
  return std::nullopt;
}

void GraphAccess::append_adjacent_pairs(std::uint64_t node, Direction dir,
                                        std::optional<std::uint32_t> type_id,
                                        std::vector<AdjacentEdge>& out) const {
  std::optional<std::string_view> name;
  if (type_id) name = interner().name(*type_id);
  const std::vector<AdjacentEdge> pairs = adjacent_pairs(node, dir, name);
  out.insert(out.end(), pairs.begin(), pairs.end());
}

void GraphAccess::visit_adjacent(std::span<const std::uint64_t> nodes, Direction dir,
                                 AdjacencyVisit visit) const {
  std::vector<AdjacentEdge> pairs;
  std::vector<AdjEntry> lists[2];
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (const Direction side : {kOutgoing, kIncoming}) {
      std::vector<AdjEntry>& list = lists[side];
      list.clear();
      if (side == kOutgoing ? !reads_outgoing(dir) : !reads_incoming(dir)) continue;
      pairs.clear();
      append_adjacent_pairs(nodes[i], side, std::nullopt, pairs);
      for (const AdjacentEdge& e : pairs) {
        list.push_back({static_cast<std::uint32_t>(e.edge_id),
                        static_cast<std::uint32_t>(e.neighbor_id), e.type_id});
      }
    }
    visit(i, lists[kOutgoing], lists[kIncoming]);
  }
}

bool GraphAccess::has_node(std::uint64_t id) const {
  try {
    (void)get_node(id);
    return true;
  } catch (const GraphError&) {
    return false;
  }
}

bool GraphAccess::index_seek_many(std::string_view label, std::string_view property,
                                  std::span<const IndexKey> keys, std::vector<std::uint64_t>& ids,
                                  std::vector<std::size_t>& ends) const {
  const std::size_t ids_before = ids.size();
  const std::size_t ends_before = ends.size();
  for (const IndexKey& key : keys) {
    std::optional<SeekIds> found = index_seek(label, property, key);
    if (!found) {
      ids.resize(ids_before);
      ends.resize(ends_before);
      return false;
    }
    for (const std::uint64_t id : *found) {
      if (has_node(id)) ids.push_back(id);
    }
    ends.push_back(ids.size());
  }
  return true;
}

bool GraphAccess::index_seek_many_int(std::string_view label, std::string_view property,
                                      std::span<const std::int64_t> keys,
                                      std::vector<std::uint64_t>& ids,
                                      std::vector<std::size_t>& ends) const {
  std::vector<IndexKey> as_keys;
  as_keys.reserve(keys.size());
  for (const std::int64_t key : keys) as_keys.emplace_back(key);
  return index_seek_many(label, property, as_keys, ids, ends);
}

void GraphAccess::edge_ends_batch(std::span<const std::uint64_t> ids,
                                  std::span<std::optional<EdgeEnds>> out) const {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    try {
      out[i] = edge_ends(ids[i]);
    } catch (const GraphError&) {
      out[i].reset();
    }
  }
}

void GraphAccess::edge_property_batch(std::span<const std::uint64_t> edges, std::string_view key,
                                      std::span<std::optional<PropertyValue>> out,
                                      std::span<std::uint8_t> found) const {
  if (out.size() < edges.size() || found.size() < edges.size()) {
    throw std::out_of_range("edge_property_batch: an output is shorter than the id list");
  }
  for (std::size_t i = 0; i < edges.size(); ++i) {
    try {
      out[i] = edge_property(edges[i], key);
      found[i] = 1;
    } catch (const GraphError&) {
      out[i].reset();
      found[i] = 0;
    }
  }
}

void GraphAccess::edge_number_batch(std::span<const std::uint32_t> edges, std::uint32_t key_id,
                                    double fallback, std::span<double> out) const {
  if (out.size() < edges.size()) {
    throw std::out_of_range("edge_number_batch: the output is shorter than the id list");
  }
  for (std::size_t i = 0; i < edges.size(); ++i) {
    try {
      out[i] = number_or(edge_property_by_key(edges[i], key_id), fallback);
    } catch (const GraphError&) {
      out[i] = fallback;
    }
  }
}

}  // namespace lumivale::core
