// Content fingerprints of values, entities and the whole graph; index and constraint existence.
#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "cypher/functions/graph_functions/graph_families.h"
#include "cypher/functions/graph_functions/graph_helpers.h"

namespace lumivale::cypher::functions::graph_functions {
namespace {

// A composite index keeps its property names joined by this character in one key name.
constexpr char kCompositeSeparator = '\x1F';

bool same_names(std::string_view key_name, const std::vector<std::string>& names) {
  std::size_t i = 0;
  while (true) {
    const std::size_t sep = key_name.find(kCompositeSeparator);
    if (i == names.size() || key_name.substr(0, sep) != names[i]) return false;
    ++i;
    if (sep == std::string_view::npos) return i == names.size();
    key_name.remove_prefix(sep + 1);
  }
}

// Feeds the fingerprints of one group of entities in the byte order of their texts.
void feed_sorted(Md5& md5, std::vector<Digest>& prints) {
  std::sort(prints.begin(), prints.end());
  for (const Digest& p : prints) md5.update(digest_hex(p));
}

std::string fingerprint_graph(const core::GraphAccess& graph,
                              const std::vector<std::string>& excluded) {
  Md5 md5;
  std::vector<Digest> prints;
  const core::IdList nodes = graph.all_node_ids();
  prints.reserve(nodes.size());
  for (std::uint64_t id : nodes) {
    prints.push_back(fingerprint_digest(graph, CypherValue::node_ref(id), excluded));
  }
  feed_sorted(md5, prints);
  // Types in byte order of their names, so one graph has one digest whatever order the store
  // keeps its types in.
  std::vector<std::string> types = graph.relationship_types();
  std::sort(types.begin(), types.end());
  for (const std::string& type : types) {
    prints.clear();
    for (std::uint64_t id : graph.edges_with_type(type)) {
      try {
        prints.push_back(edge_record_digest(graph, *graph.get_edge(id), excluded));
      } catch (const core::GraphError&) {
        // gone since the listing: contributes nothing
      }
    }
    feed_sorted(md5, prints);
  }
  return digest_hex(md5.finish());
}

bool schema_exists(GraphOp op, const core::GraphAccess& graph, const std::string& name,
                   const std::vector<std::string>& properties) {
  const core::Interner& interner = graph.interner();
  switch (op) {
    case GraphOp::NodeIndexExists: {
      const auto registry = graph.indexes();
      if (!registry) return false;
      for (const auto& [pair, index] : registry->by_key()) {
        if (interner.name(index->label_id) == name &&
            same_names(interner.name(index->key_id), properties)) {
          return true;
        }
      }
      return false;
    }
    case GraphOp::RelationshipIndexExists: {
      const auto registry = graph.edge_indexes();
      if (!registry) return false;
      for (const auto& [pair, index] : registry->by_key()) {
        if (interner.name(index->type_id) == name &&
            same_names(interner.name(index->key_id), properties)) {
          return true;
        }
      }
      return false;
    }
    default: {
      const bool on_relationships = op == GraphOp::RelationshipConstraintExists;
      const auto registry = graph.constraints();
      if (!registry) return false;
      for (const core::Constraint& c : registry->constraints()) {
        if (c.on_relationships != on_relationships || interner.name(c.label_or_type) != name) {
          continue;
        }
        const std::vector<std::uint32_t> keys = c.keys();
        if (keys.size() == properties.size() &&
            std::equal(
                keys.begin(), keys.end(), properties.begin(),
                [&](std::uint32_t key, const std::string& p) { return interner.name(key) == p; })) {
          return true;
        }
      }
      return false;
    }
  }
}

}  // namespace

CypherValue fingerprint_function(GraphOp op, std::span<const CypherValue> args,
                                 const core::GraphAccess& graph) {
  switch (op) {
    case GraphOp::Fingerprint:
    case GraphOp::Fingerprinting: {
      const CypherValue* first = arg(args, 0);
      const std::vector<std::string> excluded = values_to_strings(arg(args, 1));
      return CypherValue::string(
          fingerprint_value(graph, first == nullptr ? CypherValue::null() : *first, excluded));
    }
    case GraphOp::FingerprintGraph:
      return CypherValue::string(fingerprint_graph(graph, values_to_strings(arg(args, 0))));
    default:
      if (!is_kind(arg(args, 0), ValueKind::String) || !is_kind(arg(args, 1), ValueKind::List)) {
        return CypherValue::null();
      }
      return CypherValue::boolean(
          schema_exists(op, graph, args[0].as_string(), values_to_strings(&args[1])));
  }
}

}  // namespace lumivale::cypher::functions::graph_functions
