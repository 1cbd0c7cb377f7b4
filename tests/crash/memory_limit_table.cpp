// The memory limit against variable-length expansion, in its own process (the limit and the peak
// resident set are process-wide): each statement runs with the resident peak reset before it,
// must end with the memory-limit error (or its time-out, for a count that holds nothing), must
// not have taken the process past 1.5 times the limit, and must leave the process able to run the
// next statement under the limit.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/session/session.h"
#include "platform/clock.h"

namespace {

// The resident peak since the last reset, in bytes (0 when unreadable).
std::uint64_t resident_peak() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

bool reset_resident_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "memory_limit_table: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory and quarantine make the resident set measure the tool, not the
  // statement.
  std::puts("memory_limit_table: skipped under a sanitizer");
  return 0;
#endif
  using namespace lumivale;
  core::GraphStore graph;
  std::uint64_t nodes[12];
  for (auto& n : nodes) n = graph.create_node({"N"}, {});
  for (auto a : nodes) {
    for (auto b : nodes) {
      if (a != b) graph.create_edge(a, b, "R", {});
    }
  }
  const auto base = core::process_working_set_bytes();
  if (!base) return fail("the resident set cannot be read");
  const std::uint64_t limit = *base + (192u << 20);
  core::set_memory_limit(limit);

  struct Case {
    const char* statement;
    const char* error;
  };
  // The count first: freed memory may stay resident, and it must not run into the limit itself.
  const Case cases[] = {
      {"MATCH (a)-[*]->(b) RETURN count(*) AS c", cypher::eval::kQueryTimedOutMessage},
      {"MATCH (a)-[r*]->(b) WITH r ORDER BY size(r) RETURN count(*) AS c",
       cypher::eval::kMemoryLimitMessage},
      {"MATCH (a)-[r*]->(b) RETURN collect(r) AS c", cypher::eval::kMemoryLimitMessage},
      {"MATCH (a)-[r*]->(b) WITH a, b, r RETURN DISTINCT r AS c",
       cypher::eval::kMemoryLimitMessage},
  };
  for (const Case& c : cases) {
    if (!reset_resident_peak()) return fail("the resident peak cannot be reset");
    cypher::eval::QueryContext outer;
    // The count has nothing to hold and ends at its deadline; the others must reach the limit
    // first, however slowly a loaded machine runs them.
    const bool times_out = std::string(c.error) == cypher::eval::kQueryTimedOutMessage;
    outer.deadline_ns =
        platform::monotonic_ns() + (times_out ? 2'000'000'000LL : 120'000'000'000LL);
    cypher::eval::QueryContextGuard guard(outer);
    try {
      cypher::session::execute_query(graph, c.statement, {});
      return fail(std::string("no error: ") + c.statement);
    } catch (const cypher::CypherError& e) {
      if (std::string(e.what()).find(c.error) == std::string::npos) {
        return fail(std::string(c.statement) + ": " + e.what());
      }
    }
    const std::uint64_t peak = resident_peak();
    std::printf("%s: peak %llu MB, limit %llu MB\n", c.statement,
                static_cast<unsigned long long>(peak >> 20),
                static_cast<unsigned long long>(limit >> 20));
    if (peak > limit + limit / 2)
      return fail(std::string("past 1.5 times the limit: ") + c.statement);
    // What the failed statement held is free again: a statement under the limit runs, though its
    // checks meet the reading that was over the limit.
    if (cypher::eval::charged_bytes_in_process() != 0)
      return fail(std::string("memory still charged after: ") + c.statement);
    try {
      cypher::eval::QueryContext later;
      cypher::eval::QueryContextGuard again(later);
      const auto after = cypher::session::execute_query(
          graph, "UNWIND range(1, 20000) AS x WITH x ORDER BY x DESC RETURN count(*) AS c", {});
      if (after.records.size() != 1 || after.records[0][0].as_int() != 20000)
        return fail(std::string("wrong count after: ") + c.statement);
    } catch (const cypher::CypherError& e) {
      return fail(std::string("the statement after ") + c.statement + " failed: " + e.what());
    }
  }
  std::puts("memory_limit_table: ok");
  return 0;
}
