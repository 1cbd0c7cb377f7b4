// Bytes as a JSON-lines file for apoc.import.json, imported into an empty store. A refusal is one
// of the import's Runtime texts ("apoc.import.json: …") or a store error; an accepted file has one
// row per line that is not blank, its counts are what the store holds, and the store is consistent.
// Each line goes through the JSON reader, whose nesting bound keeps deep documents out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "apoc/import/import_file.h"
#include "apoc/import/json_import.h"
#include "cypher/cypher_error.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/import_counts.h"

namespace {

using lumivale::fuzz::require;
namespace cy = lumivale::cypher;

std::uint64_t documents(std::string_view text) {
  std::uint64_t n = 0;
  for (const std::string_view line : lumivale::apoc::split_import_lines(text)) {
    n += !lumivale::apoc::trim_blank(line).empty();
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lumivale::core::GraphStore graph;
  lumivale::fuzz::on_deep_stack([&] {
    try {
      const lumivale::apoc::ImportCounts counts = lumivale::apoc::import_json(graph, text);
      lumivale::fuzz::require_counts_in_store(counts, graph);
      require(counts.rows == documents(text), "rows are not the lines with a document");
    } catch (const cy::CypherError& e) {
      const std::string_view message = e.what();
      require(message.starts_with("runtime error: apoc.import.json: "),
              "an unexpected refusal: " + std::string(message));
    } catch (const lumivale::core::GraphError&) {
      // The store refused a value or a name; what came before stays, as in a statement it rolls
      // back.
    }
  });
  lumivale::fuzz::graph_text(graph);
  return 0;
}
