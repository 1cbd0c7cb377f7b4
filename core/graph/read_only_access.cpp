// Answers of the read-only views to every operation that would change the graph.
#include "core/graph/read_only_access.h"

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

template <class... Args>
[[noreturn]] void read_only(const Args&...) {
  throw GraphError(GraphError::ReadOnlyTransaction{});
}

}  // namespace

#define LUMIVALE_READ_ONLY_REFUSED(Ret, name, params, args) \
  Ret ReadOnlyGraphAccess::name params { read_only args; }
LUMIVALE_GRAPH_DATA_WRITES(LUMIVALE_READ_ONLY_REFUSED)
LUMIVALE_GRAPH_SCHEMA_WRITES(LUMIVALE_READ_ONLY_REFUSED)
#undef LUMIVALE_READ_ONLY_REFUSED

void ReadOnlyGraphAccess::create_composite_index(std::string_view, std::string_view,
                                                 std::span<const std::string>, bool) {
  throw GraphError(
      GraphError::IndexError{"composite indexes are not supported by this graph view"});
}

}  // namespace lumivale::core
