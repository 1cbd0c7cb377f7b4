// The thread's current query context.
#include "cypher/executor/query_context.h"

namespace lumivale::cypher::executor {
namespace {
thread_local QueryContext* t_current = nullptr;
}

QueryContext* current_query_context() { return t_current; }

QueryContextGuard::QueryContextGuard(QueryContext& context) : previous_(t_current) {
  t_current = &context;
}
QueryContextGuard::~QueryContextGuard() { t_current = previous_; }

const CypherValue* find_query_parameter(std::string_view name) {
  const QueryContext* ctx = t_current;
  if (ctx == nullptr || ctx->parameters.empty()) return nullptr;
  auto it = ctx->parameters.find(name);
  return it == ctx->parameters.end() ? nullptr : &it->second;
}

std::optional<CypherValue> lookup_query_parameter(std::string_view name) {
  if (const CypherValue* v = find_query_parameter(name)) return v->clone();
  return std::nullopt;
}

}  // namespace lumivale::cypher::executor
