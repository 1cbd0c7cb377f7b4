#include "apoc/path_expansion/rel_filter.h"

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc::paths {

using cypher::trim_white_space;

namespace {

std::optional<std::string> type_of(std::string_view rest) {
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

RelListing listing_of(const core::GraphAccess& graph, core::Direction direction,
                      const std::optional<std::string>& type) {
  RelListing listing{direction, std::nullopt, false};
  if (type) {
    listing.type_id = graph.interner().lookup(*type);
    listing.unknown_type = !listing.type_id;
  }
  return listing;
}

}  // namespace

std::vector<RelFilter> parse_rel_filter(std::string_view text) {
  std::vector<RelFilter> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) bar = text.size();
    const std::string_view piece = trim_white_space(text.substr(start, bar - start));
    start = bar + 1;
    if (piece.empty()) continue;
    if (piece.back() == '>') {
      out.push_back(RelFilter{type_of(piece.substr(0, piece.size() - 1)), core::kOutgoing});
    } else if (piece.front() == '<') {
      out.push_back(RelFilter{type_of(piece.substr(1)), core::kIncoming});
    } else {
      out.push_back(RelFilter{std::string(piece), std::nullopt});
    }
  }
  return out;
}

std::vector<RelListing> prepare_rel_listings(const core::GraphAccess& graph,
                                             const std::vector<RelFilter>& filter) {
  std::vector<RelListing> out;
  if (filter.empty()) {
    out.push_back(listing_of(graph, core::kOutgoing, std::nullopt));
    out.push_back(listing_of(graph, core::kIncoming, std::nullopt));
    return out;
  }
  for (const RelFilter& entry : filter) {
    if (entry.direction) {
      out.push_back(listing_of(graph, *entry.direction, entry.type));
    } else {
      out.push_back(listing_of(graph, core::kOutgoing, entry.type));
      out.push_back(listing_of(graph, core::kIncoming, entry.type));
    }
  }
  return out;
}

namespace {

// The sides the listings read: none, one or both.
std::optional<core::Direction> sides_of(const std::vector<RelListing>& listings) {
  bool outgoing = false;
  bool incoming = false;
  for (const RelListing& listing : listings) {
    if (listing.unknown_type) continue;
    (listing.direction == core::kOutgoing ? outgoing : incoming) = true;
  }
  if (!outgoing && !incoming) return std::nullopt;
  return outgoing && incoming ? core::kBoth : outgoing ? core::kOutgoing : core::kIncoming;
}

// Each listing takes its side's entries of its type, in list order.
void append_admitted(std::uint64_t node, const std::vector<RelListing>& listings,
                     core::AdjList out_list,
                     core::AdjList in_list, std::vector<core::AdjacentEdge>& out) {
  for (const RelListing& listing : listings) {
    if (listing.unknown_type) continue;
    const bool out_side = listing.direction == core::kOutgoing;
    for (const core::AdjEntry& e : out_side ? out_list : in_list) {
      if (listing.type_id && e.type_id != *listing.type_id) continue;
      out.push_back(out_side
                        ? core::AdjacentEdge{e.edge_id, e.neighbor_id, node, e.neighbor_id, e.type_id}
                        : core::AdjacentEdge{e.edge_id, e.neighbor_id, e.neighbor_id, node, e.type_id});
    }
  }
}

}  // namespace

void expand_by_rel_filter(const core::GraphAccess& graph, std::uint64_t node,
                          const std::vector<RelListing>& listings,
                          std::vector<core::AdjacentEdge>& out) {
  const std::optional<core::Direction> sides = sides_of(listings);
  if (!sides) return;
  const auto take = [&](std::size_t, core::AdjList out_list,
                        core::AdjList in_list) {
    append_admitted(node, listings, out_list, in_list, out);
  };
  const std::size_t before = out.size();
  try {
    graph.visit_adjacent({&node, 1}, *sides, take);
  } catch (const core::GraphError&) {
    out.resize(before);  // a node the view cannot list has no relationships here
  }
}

void expand_many_by_rel_filter(const core::GraphAccess& graph,
                               std::span<const std::uint64_t> nodes,
                               const std::vector<RelListing>& listings,
                               std::vector<core::AdjacentEdge>& out,
                               std::vector<std::size_t>& ends) {
  const std::size_t base = ends.size();
  const std::optional<core::Direction> sides = sides_of(listings);
  if (!sides) {
    ends.insert(ends.end(), nodes.size(), out.size());
    return;
  }
  std::size_t done = 0;
  while (done < nodes.size()) {
    const std::span<const std::uint64_t> rest = nodes.subspan(done);
    const auto take = [&](std::size_t at, core::AdjList out_list,
                          core::AdjList in_list) {
      append_admitted(rest[at], listings, out_list, in_list, out);
      ends.push_back(out.size());
    };
    try {
      graph.visit_adjacent(rest, *sides, take);
      done = nodes.size();
    } catch (const core::GraphError&) {
      // The nodes before the one the view could not list are complete; that one has none.
      done = ends.size() - base;
      ends.push_back(out.size());
      ++done;
    }
  }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> expand_by_rel_filter(
    const core::GraphAccess& graph, std::uint64_t node, const std::vector<RelFilter>& filter) {
  std::vector<core::AdjacentEdge> edges;
  expand_by_rel_filter(graph, node, prepare_rel_listings(graph, filter), edges);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  out.reserve(edges.size());
  for (const core::AdjacentEdge& edge : edges) out.emplace_back(edge.edge_id, edge.neighbor_id);
  return out;
}

}  // namespace lumivale::apoc::paths
