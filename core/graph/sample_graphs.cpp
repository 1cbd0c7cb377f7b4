// The sample graphs.
#include "core/graph/sample_graphs.h"

#include <charconv>
#include <utility>
#include <vector>

namespace lumivale::core {
namespace {

std::optional<std::uint64_t> count_after(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

void build_small_graph(GraphAccess& graph) {
  std::vector<std::uint64_t> ids;
  for (std::int64_t i = 0; i < 12; ++i) ids.push_back(graph.create_node({"N"}, {{"v", i}}));
  // Every relationship but the triangle's closing 2->0 and the loop goes from a lower to a higher
  // index, so those two are the only directed cycles.
  const std::vector<std::tuple<int, int, const char*>> rels = {
      {0, 1, "A"}, {1, 2, "A"}, {2, 0, "A"}, {3, 3, "B"}, {4, 5, "A"},  {5, 7, "A"},  {4, 6, "B"},
      {6, 7, "B"}, {2, 3, "B"}, {3, 4, "A"}, {7, 8, "A"}, {8, 9, "B"},  {9, 10, "A"}, {10, 11, "B"},
      {1, 4, "B"}, {0, 5, "A"}, {6, 8, "A"}, {7, 9, "B"}, {8, 11, "A"}, {5, 10, "B"}};
  for (const auto& [from, to, type] : rels) graph.create_edge(ids[from], ids[to], type, {});
}

void build_label_graph(GraphAccess& graph, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    graph.create_node({"L"}, {{"v", static_cast<std::int64_t>(i)}});
  }
}

void build_complete_graph(GraphAccess& graph, std::uint64_t n) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < n; ++i) ids.push_back(graph.create_node({}, {}));
  for (std::uint64_t a : ids) {
    for (std::uint64_t b : ids) {
      if (a != b) graph.create_edge(a, b, "T", {});
    }
  }
}

bool build_sample_graph(GraphAccess& graph, std::string_view name) {
  if (name == "small") {
    build_small_graph(graph);
    return true;
  }
  if (auto n = count_after(name, "label:")) {
    build_label_graph(graph, *n);
    return true;
  }
  if (auto n = count_after(name, "complete:")) {
    build_complete_graph(graph, *n);
    return true;
  }
  return false;
}

}  // namespace lumivale::core
