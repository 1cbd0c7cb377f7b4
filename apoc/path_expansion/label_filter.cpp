#include "apoc/path_expansion/label_filter.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc::paths {

using cypher::trim_white_space;

namespace {

std::optional<core::LabelIds> labels_of(const core::GraphAccess& graph, std::uint64_t node) {
  try {
    return graph.get_node(node)->labels;
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

LabelFilter parse_label_filter(std::string_view text) {
  LabelFilter out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) bar = text.size();
    std::string_view piece = trim_white_space(text.substr(start, bar - start));
    start = bar + 1;
    if (piece.empty()) continue;
    if (piece.front() == '-') {
      out.blacklist.emplace_back(piece.substr(1));
      continue;
    }
    while (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    out.whitelist.emplace_back(piece);
  }
  return out;
}

bool label_filter_accepts(const core::GraphAccess& graph, std::uint64_t node,
                          const LabelFilter& filter) {
  const std::optional<core::LabelIds> ids = labels_of(graph, node);
  if (!ids) return false;
  if (ids->empty()) return filter.whitelist.empty();
  const core::Interner& interner = graph.interner();
  bool whitelisted = filter.whitelist.empty();
  for (const std::uint32_t id : *ids) {
    const std::optional<std::string_view> name = interner.try_name(id);
    if (!name) continue;
    if (std::find(filter.blacklist.begin(), filter.blacklist.end(), *name) !=
        filter.blacklist.end()) {
      return false;
    }
    if (!whitelisted && std::find(filter.whitelist.begin(), filter.whitelist.end(), *name) !=
                            filter.whitelist.end()) {
      whitelisted = true;
    }
  }
  return whitelisted;
}

ResolvedLabelFilter::ResolvedLabelFilter(const core::GraphAccess& graph, const LabelFilter& filter)
    : whitelist_given_(!filter.whitelist.empty()),
      accepts_all_(filter.whitelist.empty() && filter.blacklist.empty()) {
  const core::Interner& interner = graph.interner();
  for (const std::string& name : filter.whitelist) {
    if (const auto id = interner.lookup(name)) whitelist_.push_back(*id);
  }
  for (const std::string& name : filter.blacklist) {
    if (const auto id = interner.lookup(name)) blacklist_.push_back(*id);
  }
}

bool ResolvedLabelFilter::accepts(const core::GraphAccess& graph, std::uint64_t node) const {
  const std::optional<core::LabelIds> ids = labels_of(graph, node);
  if (!ids) return false;
  if (ids->empty()) return !whitelist_given_;
  bool whitelisted = !whitelist_given_;
  for (const std::uint32_t id : *ids) {
    if (contains(blacklist_, id)) return false;
    if (!whitelisted && contains(whitelist_, id)) whitelisted = true;
  }
  return whitelisted;
}

}  // namespace lumivale::apoc::paths
