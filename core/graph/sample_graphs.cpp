// The sample graphs.
#include "core/graph/sample_graphs.h"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/synthetic_classes.h"
#include "core/graph/vector/hnsw_graph.h"
#include "core/graph/vector/similarity.h"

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

// "N:C" with both numbers decimal and C from 1 to 2^32 − 1.
std::optional<std::pair<std::uint64_t, std::uint32_t>> sizes_after(std::string_view name,
                                                                   std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto n = count_after(rest.substr(0, colon), "");
  const auto c = count_after(rest.substr(colon + 1), "");
  if (!n || !c || *c == 0 || *c > 0xFFFFFFFFu || *n >= (std::uint64_t{1} << 32)) return std::nullopt;
  return std::pair{*n, static_cast<std::uint32_t>(*c)};
}

}  // namespace

void build_classes_graph(GraphAccess& graph, std::uint64_t n, std::uint32_t classes) {
  const SyntheticClasses data = synthetic_classes(n, classes);
  std::vector<std::uint64_t> ids;
  ids.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    PropertyMap props;
    props.emplace("class", static_cast<std::int64_t>(data.labels[i]));
    for (std::uint32_t f = 0; f < SyntheticClasses::kFeatureWidth; ++f) {
      props.emplace("f" + std::to_string(f),
                    static_cast<double>(data.features[i * SyntheticClasses::kFeatureWidth + f]));
    }
    ids.push_back(graph.create_node({"P"}, std::move(props)));
  }
  for (const auto& [from, to] : data.relationships) graph.create_edge(ids[from], ids[to], "R", {});
}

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

void build_indexed_graph(GraphAccess& graph, std::uint64_t n) {
  const auto node_props = [](std::uint64_t i) {
    const auto f = static_cast<double>(i);
    PropertyMap props{
        {"v", static_cast<std::int64_t>(i)},
        {"s", "n" + std::to_string(i)},
        {"p", Point2D{f, static_cast<double>(i % 17), 7203}},
        {"e", PropertyValue::List{static_cast<double>(i % 7 + 1), static_cast<double>(i % 11),
                                  static_cast<double>(i % 13)}}};
    return props;
  };
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < n; ++i) ids.push_back(graph.create_node({"L"}, node_props(i)));
  for (std::uint64_t i = 0; i < n; i += 10) {
    graph.delete_node(ids[i]);
    ids[i] = graph.create_node({"L"}, node_props(i));
  }
  const char* const keys[] = {"a", "b", "c"};
  const auto rel_props = [&](std::uint64_t i) {
    PropertyMap props;
    if (i % 4 != 3) props.emplace("k", keys[i % 3]);
    return props;
  };
  std::vector<std::uint64_t> rels;
  for (std::uint64_t i = 0; i < n; ++i) {
    rels.push_back(graph.create_edge(ids[i], ids[(7 * i + 1) % n], "T", rel_props(i)));
  }
  for (std::uint64_t i = 0; i < n; i += 10) {
    graph.delete_edge(rels[i]);
    rels[i] = graph.create_edge(ids[i], ids[(7 * i + 1) % n], "T", rel_props(i));
  }
  // Built over the finished graph, as an index created on a loaded database is.
  graph.create_index("L_v", "L", "v");
  graph.create_text_index("L_s", "L", "s");
  graph.create_point_index("L_p", "L", "p");
  graph.create_vector_index("vix", "L", "e", 3, VectorSimilarity::Cosine, HnswConfig{});
  graph.create_edge_index("T_k", "T", std::string_view("k"));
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
  if (auto sizes = sizes_after(name, "classes:")) {
    build_classes_graph(graph, sizes->first, sizes->second);
    return true;
  }
  if (auto n = count_after(name, "indexed:")) {
    build_indexed_graph(graph, *n);
    return true;
  }
  return false;
}

}  // namespace lumivale::core
