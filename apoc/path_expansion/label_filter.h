// Label-filter texts such as "-Banned|+Person": pieces split at "|", trimmed, empty ones skipped;
// "-" puts the rest on the blacklist, every other piece (leading "+" signs dropped) goes on the
// whitelist. Names compare as exact bytes; no other character means anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc::paths {

struct LabelFilter {
  std::vector<std::string> whitelist;
  std::vector<std::string> blacklist;
};

LabelFilter parse_label_filter(std::string_view text);

// A node without labels passes only an empty whitelist; otherwise a blacklisted label rejects it
// (the blacklist wins) and an empty whitelist or a whitelisted label accepts it. A node the view
// cannot read is rejected.
bool label_filter_accepts(const core::GraphAccess& graph, std::uint64_t node,
                          const LabelFilter& filter);

// The filter with its names looked up once in the graph's interner, for walks that test many
// nodes: the same answers as label_filter_accepts.
class ResolvedLabelFilter {
 public:
  ResolvedLabelFilter(const core::GraphAccess& graph, const LabelFilter& filter);
  bool accepts(const core::GraphAccess& graph, std::uint64_t node) const;
  // Whether every node passes without being read.
  bool accepts_all() const { return accepts_all_; }

 private:
  std::vector<std::uint32_t> whitelist_;  // the whitelisted names the graph knows
  std::vector<std::uint32_t> blacklist_;
  bool whitelist_given_ = false;
  bool accepts_all_ = false;
};

}  // namespace lumivale::apoc::paths
