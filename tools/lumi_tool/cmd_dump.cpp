// lumi-inspect dump FILE.lmvb: every node and relationship of a database file as one JSON object
// per line, sorted by id ({"node":…} lines, then {"rel":…}), then the definitions (property,
// relationship, vector, full-text, point and text indexes, constraints) each kind sorted by name,
// and the statistics' totals. Opens the file the way a server does (lock, journal, load) and
// takes the graph out without a checkpoint, so nothing is written.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/secondary_indexes.h"
#include "core/graph/statistics.h"
#include "core/graph/vector/similarity.h"
#include "core/storage/database.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

std::string json_text(std::string_view text) {
  std::ostringstream out;
  write_json_string(out, text);
  return out.str();
}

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
    } catch (...) {
      throw open_failure();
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
  // Definitions, each kind sorted by name, then the statistics' totals.
  std::vector<std::pair<std::string, std::string>> defs;  // (sort key, line)
  for (const auto& [pair, index] : g.indexes()->by_key()) {
    std::ostringstream out;
    out << "{\"index\":{\"name\":" << json_text(index->name)
        << ",\"label\":" << json_text(names.name(index->label_id))
        << ",\"property\":" << json_text(names.name(index->key_id)) << "}}";
    defs.emplace_back("1" + index->name, out.str());
  }
  for (const core::EdgeIndexInfo& i : g.edge_indexes()->list()) {
    std::ostringstream out;
    out << "{\"rel_index\":{\"name\":" << json_text(i.name)
        << ",\"type\":" << json_text(names.name(i.type_id))
        << ",\"property\":" << (i.key_id ? json_text(names.name(*i.key_id)) : std::string("null"))
        << "}}";
    defs.emplace_back("2" + i.name, out.str());
  }
  for (const core::Constraint& c : g.constraints()->constraints()) {
    std::ostringstream out;
    out << "{\"constraint\":{\"name\":" << json_text(c.name)
        << ",\"on\":" << json_text(names.name(c.label_or_type)) << ",\"properties\":[";
    const std::vector<std::uint32_t> keys = c.keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      out << (k ? "," : "") << json_text(names.name(keys[k]));
    }
    out << "],\"kind\":" << json_text(core::constraint_kind_text(c.on_relationships, c.kind))
        << "}}";
    defs.emplace_back("3" + c.name, out.str());
  }
  for (const core::VectorIndexDefinition& d : g.vector_index_definitions()) {
    std::ostringstream out;
    out << "{\"vector_index\":{\"name\":" << json_text(d.name)
        << ",\"label\":" << json_text(d.label) << ",\"property\":" << json_text(d.property)
        << ",\"dimension\":" << d.dimension
        << ",\"similarity\":" << json_text(std::string(core::similarity_name(d.similarity)))
        << "}}";
    defs.emplace_back("4" + d.name, out.str());
  }
  for (const core::FulltextIndexDefinition& d : g.fulltext_index_definitions()) {
    std::ostringstream out;
    auto list = [&](const std::vector<std::string>& names) {
      out << "[";
      for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << json_text(names[i]);
      out << "]";
    };
    out << "{\"fulltext_index\":{\"name\":" << json_text(d.name) << ",\"labels\":";
    list(d.labels);
    out << ",\"properties\":";
    list(d.properties);
    out << ",\"analyzer\":" << json_text(std::string(core::analyzer_name(d.analyzer))) << "}}";
    defs.emplace_back("5" + d.name, out.str());
  }
  auto named = [&](const char* kind, const char* order, const core::TextIndexInfo& i) {
    std::ostringstream out;
    out << "{\"" << kind << "\":{\"name\":" << json_text(i.name)
        << ",\"label\":" << json_text(i.label) << ",\"property\":" << json_text(i.property) << "}}";
    defs.emplace_back(order + i.name, out.str());
  };
  for (const core::PointIndexInfo& i : g.point_indexes()) named("point_index", "6", i);
  for (const core::TextIndexInfo& i : g.text_indexes()) named("text_index", "7", i);
  std::sort(defs.begin(), defs.end());
  for (const auto& [key, line] : defs) std::cout << line << "\n";
  if (const auto stats = g.statistics()) {
    std::cout << "{\"statistics\":{\"node_count\":" << stats->node_count
              << ",\"edge_count\":" << stats->edge_count
              << ",\"labels\":" << stats->label_stats.size()
              << ",\"types\":" << stats->type_stats.size()
              << ",\"properties\":" << stats->property_stats.size()
              << ",\"generation\":" << stats->generation << "}}\n";
  }
}

const Registration reg("dump", "Print every node and relationship of a database file as JSON lines",
                       [](CLI::App& sub) {
                         auto path = std::make_shared<std::string>();
                         sub.add_option("file", *path, "Database file (.lmvb)")->required();
                         sub.callback([path] { dump(*path); });
                       });

}  // namespace
}  // namespace lumivale::tools
