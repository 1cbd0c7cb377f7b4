// Out of memory during a statement, outside any test framework: this program replaces the global
// allocator with one that refuses to go beyond a budget. Once a request has been refused, every
// further request is refused until the live total has dropped well below where it stood: memory
// that is exhausted stays exhausted while the failing statement unwinds, so anything that
// allocates on the way out (a destructor above all) would end the process. The statement must
// fail with the memory-limit error, and the process must answer the next statement.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/session/session.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_budget{0};        // 0: no budget
std::atomic<std::size_t> g_refused_at{0};    // live total at the last refusal, 0: none
constexpr std::size_t kRecovered = 4 << 20;  // refusals end once this much has been released
std::atomic<std::size_t> g_refusals{0};

void* allocate(std::size_t n) {
  const std::size_t budget = g_budget.load(std::memory_order_relaxed);
  if (budget != 0) {
    const std::size_t live = g_live.load(std::memory_order_relaxed);
    const std::size_t refused_at = g_refused_at.load(std::memory_order_relaxed);
    const bool exhausted = refused_at != 0 && live + kRecovered > refused_at;
    if (exhausted || live + n > budget) {
      if (!exhausted) g_refused_at.store(live, std::memory_order_relaxed);
      g_refusals.fetch_add(1, std::memory_order_relaxed);
      throw std::bad_alloc();
    }
    if (refused_at != 0) g_refused_at.store(0, std::memory_order_relaxed);
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "out_of_memory: %s\n", what.c_str());
  return 1;
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

int main() {
  using namespace lumivale;
  core::GraphStore graph;
  for (int i = 0; i < 100; ++i) graph.create_node({"N"}, core::PropertyMap{{"v", i}});

  // A million rows held for the sort need far more than the 24 MB the budget leaves.
  g_budget = g_live.load() + (24u << 20);
  try {
    cypher::session::execute_query(
        graph, "MATCH (a:N), (b:N), (c:N) WITH a, b, c ORDER BY c.v DESC RETURN count(*) AS c", {});
    return fail("the statement succeeded within the budget");
  } catch (const cypher::CypherError& e) {
    if (e.kind() != cypher::CypherError::Kind::Runtime ||
        std::string(e.what()).find(cypher::eval::kMemoryLimitMessage) == std::string::npos) {
      return fail(std::string("unexpected error: ") + e.what());
    }
  } catch (const std::exception& e) {
    return fail(std::string("not a statement error: ") + e.what());
  }
  if (g_refusals.load() == 0) return fail("no allocation was refused");

  // Still under the same budget, the process answers; and statements that need to hold only a
  // few rows of their million answer within it.
  struct Case {
    const char* statement;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"MATCH (n:N) RETURN count(*) AS c", 100},
      {"MATCH (a:N), (b:N), (c:N) RETURN count(*) AS c", 1000000},
      {"MATCH (a:N), (b:N), (c:N) RETURN sum(a.v + b.v + c.v) AS c", 148500000},
      {"MATCH (a:N), (b:N), (c:N) RETURN a.v AS k, count(*) AS c ORDER BY k DESC LIMIT 1", 99},
      {"MATCH (a:N), (b:N), (c:N) WITH c, c.v AS i WHERE i >= 7 RETURN i LIMIT 1", 7},
      {"MATCH (a:N), (b:N), (c:N) RETURN DISTINCT c.v + 2 AS i LIMIT 1", 2},
      {"MATCH (a:N), (b:N), (c:N) RETURN a.v * 10000 + b.v * 100 + c.v AS k ORDER BY k DESC "
       "SKIP 1 LIMIT 1",
       999998},
  };
  for (const Case& c : cases) {
    try {
      auto result = cypher::session::execute_query(graph, c.statement, {});
      if (result.records.size() != 1 || result.records[0][0].as_int() != c.expected) {
        return fail(std::string("wrong answer: ") + c.statement);
      }
    } catch (const std::exception& e) {
      return fail(std::string(c.statement) + ": " + e.what());
    }
  }
  std::puts("out_of_memory: ok");
  return 0;
}
