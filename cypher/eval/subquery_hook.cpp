#include "cypher/eval/subquery_hook.h"

#include <atomic>

#include "cypher/eval/query_context.h"

namespace lumivale::cypher::eval {
namespace {
std::atomic<SubqueryEvaluator> installed{nullptr};
std::atomic<void (*)()> cache_clearer{nullptr};
}  // namespace

void set_statement_cache_clearer(void (*clearer)()) {
  cache_clearer.store(clearer, std::memory_order_release);
}

void clear_statement_caches() {
  if (auto clearer = cache_clearer.load(std::memory_order_acquire)) clearer();
}

void set_subquery_evaluator(SubqueryEvaluator evaluator) {
  installed.store(evaluator, std::memory_order_release);
}

SubqueryEvaluator subquery_evaluator() { return installed.load(std::memory_order_acquire); }

}  // namespace lumivale::cypher::eval
