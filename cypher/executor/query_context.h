// The state of one running statement that expression evaluation reads: its parameters. A context
// is owned by the statement (or its open result stream) and installed on whichever thread runs it
// by a QueryContextGuard, so a stream resumed on another thread never sees another session's state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"

namespace lumivale::cypher::executor {

// Parameter name (without "$", exact bytes) to value.
using ParameterMap = std::unordered_map<std::string, CypherValue, frame::NameHash, std::equal_to<>>;

struct QueryContext {
  ParameterMap parameters;
};

// The context installed on this thread, or nullptr.
QueryContext* current_query_context();

// Installs a context on this thread for its lifetime and restores the previous one after.
// The context must outlive the guard.
class QueryContextGuard {
 public:
  explicit QueryContextGuard(QueryContext& context);
  ~QueryContextGuard();
  QueryContextGuard(const QueryContextGuard&) = delete;
  QueryContextGuard& operator=(const QueryContextGuard&) = delete;

 private:
  QueryContext* previous_;
};

// The installed parameter's value, borrowed; nullptr when absent or when no context is installed
// (which reads as an empty map).
const CypherValue* find_query_parameter(std::string_view name);

// A deep copy of the installed parameter's value, none when absent.
std::optional<CypherValue> lookup_query_parameter(std::string_view name);

}  // namespace lumivale::cypher::executor
