// lumi-inspect dump FILE.lmvb: every node and relationship of a database file as one JSON object
// per line, sorted by id ({"node":…} lines, then {"rel":…}). Opens the file the way a server does
// (lock, journal, load) and takes the graph out without a checkpoint, so nothing is written.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/storage/database.h"
#include "tools/lumi_inspect/inspect.h"

namespace lumivale::inspect {
namespace {

void write_properties(const core::GraphStore& g, const core::CompactProps& props) {
  std::cout << "\"properties\":{";
  bool first = true;
  for (const auto& [key, value] : g.named_properties(props)) {
    if (!first) std::cout << ",";
    first = false;
    write_json_string(std::cout, key);
    std::cout << ":";
    write_json_string(std::cout, core::property_value_text(value));
  }
  std::cout << "}";
}

void dump(const std::string& path) {
  core::LoadedDatabase loaded = [&] {
    try {
      return core::Database::take_loaded_graph(core::Database::open(path));
    } catch (const core::GraphError& e) {
      throw Failure{e.what(), 1};
    }
  }();
  const core::GraphStore& g = loaded.graph;
  const core::Interner& names = g.interner();
  core::IdList nodes = g.all_node_ids();
  std::sort(nodes.begin(), nodes.end());
  for (std::uint64_t id : nodes) {
    core::NodeRef n = g.get_node(id);
    std::cout << "{\"node\":{\"id\":" << id << ",\"labels\":[";
    for (std::size_t i = 0; i < n->labels.size(); ++i) {
      if (i > 0) std::cout << ",";
      write_json_string(std::cout, names.name(n->labels[i]));
    }
    std::cout << "],";
    write_properties(g, n->properties);
    std::cout << "}}\n";
  }
  core::IdList rels = g.all_edge_ids();
  std::sort(rels.begin(), rels.end());
  for (std::uint64_t id : rels) {
    core::EdgeRef e = g.get_edge(id);
    std::cout << "{\"rel\":{\"id\":" << id << ",\"type\":";
    write_json_string(std::cout, names.name(e->type_id));
    std::cout << ",\"source\":" << e->source << ",\"target\":" << e->target << ",";
    write_properties(g, e->properties);
    std::cout << "}}\n";
  }
}

const Registration reg("dump", "Print every node and relationship of a database file as JSON lines",
                       [](CLI::App& sub) {
                         auto path = std::make_shared<std::string>();
                         sub.add_option("file", *path, "Database file (.lmvb)")->required();
                         sub.callback([path] { dump(*path); });
                       });

}  // namespace
}  // namespace lumivale::inspect
