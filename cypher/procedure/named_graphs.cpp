#include "cypher/procedure/named_graphs.h"

#include <atomic>

#include "cypher/cypher_error.h"

namespace lumivale::cypher::procedure {
namespace {

// Written at start-up and read by every statement thread after.
std::atomic<NamedGraphLookup> g_lookup{nullptr};

}  // namespace

void install_named_graph_lookup(NamedGraphLookup lookup) {
  g_lookup.store(lookup, std::memory_order_release);
}

std::shared_ptr<const NamedGraph> find_named_graph(std::string_view database,
                                                   std::string_view name) {
  if (NamedGraphLookup lookup = g_lookup.load(std::memory_order_acquire)) {
    return lookup(database, name);
  }
  throw CypherError::not_built(CypherError::Kind::Semantic, "graph catalog not available yet");
}

}  // namespace lumivale::cypher::procedure
