// Bytes as a GraphML file for apoc.import.graphml, imported into an empty store. A refusal is one
// of the import's Runtime texts ("apoc.import.graphml: …" or "graphml: …") or a store error, and a
// text the XML reader refuses (not well-formed, or nested too deeply) creates nothing; an accepted
// file's counts are what the store holds, and the store is consistent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "apoc/import/graphml_import.h"
#include "cypher/cypher_error.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/import_counts.h"

namespace {

using lumivale::fuzz::require;
namespace cy = lumivale::cypher;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lumivale::core::GraphStore graph;
  lumivale::fuzz::on_deep_stack([&] {
    try {
      const lumivale::apoc::ImportCounts counts = lumivale::apoc::import_graphml(graph, text);
      lumivale::fuzz::require_counts_in_store(counts, graph);
      require(counts.rows == counts.nodes + counts.relationships, "rows are not nodes + edges");
    } catch (const cy::CypherError& e) {
      const std::string_view message = e.what();
      require(message.starts_with("runtime error: apoc.import.graphml: ") ||
                  message.starts_with("runtime error: graphml: "),
              "an unexpected refusal: " + std::string(message));
      if (message.starts_with("runtime error: apoc.import.graphml: XML parse error: ")) {
        require(graph.node_count() == 0 && graph.edge_count() == 0,
                "a document the reader refused created entities");
      }
    } catch (const lumivale::core::GraphError&) {
      // The store refused a value or a name; what came before stays, as in a statement it rolls
      // back.
    }
  });
  lumivale::fuzz::graph_text(graph);
  return 0;
}
