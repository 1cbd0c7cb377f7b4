// Cypher text run read-only on a small fixture graph, as a front end runs a client's statement:
// through the session API on a read transaction, with a 100 ms deadline and a 64 MB memory limit.
// Every refusal must be a CypherError; no statement may change the graph, keep memory charged once
// it ended, or leave the reader slot taken. Statements that would reach files, the network, other
// threads or the process's state (LOAD CSV, export and import, nested Cypher, background jobs,
// sleeps) are skipped: they are fuzzed elsewhere or are no reader of the input's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "libraries/register_libraries.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/session/session.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

constexpr std::int64_t kDeadlineNs = 100'000'000;
constexpr std::uint64_t kMemoryLimit = std::uint64_t{64} << 20;

struct Fixture {
  std::shared_ptr<core::SharedGraph> shared;
  std::string text;  // graph_text of the fixture
};

Fixture& fixture() {
  static Fixture* f = [] {
    libraries::register_libraries();
    core::GraphStore graph;
    core::build_small_graph(graph);
    core::build_indexed_graph(graph, 30);
    auto* made = new Fixture;
    made->shared = std::make_shared<core::SharedGraph>(std::move(graph));
    core::ReadTx read = made->shared->begin_read();
    made->text = graph_text(read);
    // The statement's own charges are what the limit is tested against here: the sanitizers'
    // shadow memory would put the process over any small limit at once.
    core::set_working_set_reader_for_testing([]() -> std::optional<std::uint64_t> {
      return std::uint64_t{0};
    });
    core::set_memory_limit(kMemoryLimit);
    return made;
  }();
  return *f;
}

void run(std::string_view text) {
  Fixture& f = fixture();
  core::ReadTx read = f.shared->begin_read();
  cypher::eval::QueryContext context;
  context.deadline_ns = platform::monotonic_ns() + kDeadlineNs;
  cypher::eval::QueryContextGuard guard(context);
  try {
    cypher::session::QueryResult result = cypher::session::execute_query(read, text, {});
    for (const auto& record : result.records) {
      require(record.size() == result.columns.size(), "a record of another width than the columns");
    }
  } catch (const cypher::CypherError& e) {
    require(std::string_view(e.what()).size() > 0, "a refusal without a message");
    if (e.kind() == cypher::CypherError::Kind::Syntax) {
      require(e.position() <= text.size(), "a syntax error past the text");
    }
  }
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale;
  using namespace lumivale::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (reaches_outside(text)) return -1;  // not kept in the corpus
  Fixture& f = fixture();
  on_deep_stack([&] { run(text); });
  require(cypher::eval::charged_bytes_in_process() == 0,
          "memory still charged after the statement ended");
  // A read never changes the graph; its reader slot is free again, so a writer gets the lock.
  core::ReadTx after = f.shared->begin_read();
  require(graph_text(after) == f.text, "a read-only statement changed the graph");
  return 0;
}
