// The base of every read-only view of a graph (read transactions, the view without a reader slot,
// the parallel pipelines' wrapper). It answers every operation that would change the graph: writes,
// schema changes, `intern_property_key` and `analyze_statistics` throw ReadOnlyTransaction and
// change nothing; `create_composite_index` throws its IndexError; the index hooks do nothing.
// Derived views supply the reads.
#pragma once

#include "core/graph/graph_access.h"
#include "core/graph/graph_access_members.h"

namespace lumivale::core {

class ReadOnlyGraphAccess : public GraphAccess {
 public:
  // ReadOnlyTransaction; the arguments are released and nothing changes.
#define LUMIVALE_READ_ONLY_REFUSED(Ret, name, params, args) Ret name params final;
  LUMIVALE_GRAPH_DATA_WRITES(LUMIVALE_READ_ONLY_REFUSED)
  LUMIVALE_GRAPH_SCHEMA_WRITES(LUMIVALE_READ_ONLY_REFUSED)
#undef LUMIVALE_READ_ONLY_REFUSED
  // IndexError "composite indexes are not supported by this graph view"; a view may answer
  // ReadOnlyTransaction instead, like its other writes.
  void create_composite_index(std::string_view name, std::string_view label_or_type,
                              std::span<const std::string> properties, bool relationship) override;

  // Nothing to maintain: a read-only view changes no index.
#define LUMIVALE_READ_ONLY_NO_OP(Ret, name, params, args) \
  Ret name params final { ignore_arguments args; }
  LUMIVALE_GRAPH_INDEX_HOOKS(LUMIVALE_READ_ONLY_NO_OP)
#undef LUMIVALE_READ_ONLY_NO_OP
};

}  // namespace lumivale::core
