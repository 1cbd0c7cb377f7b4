// UndoEntry: what a write transaction keeps per change so that rollback can put the graph back
// exactly: data before-images, and the definitions of schema objects created or dropped. Tags are
// positions in the variant; the secondary-index creations follow the twelve original kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/graph/graph_store.h"
#include "core/graph/records.h"

namespace lumivale::core {

struct UndoEntry {
  // A run of creations with consecutive ids is one entry: a load keeps no entry per entity.
  struct NodeCreated {  // 0: ids id .. id + count - 1
    std::uint64_t id = 0;
    std::uint64_t count = 1;
  };
  struct NodeChanged {  // 1: the first before-image of an older node
    NodeRecord before;
  };
  struct NodeDeleted {  // 2
    NodeRecord record;
  };
  struct EdgeCreated {  // 3: ids id .. id + count - 1
    std::uint64_t id = 0;
    std::uint64_t count = 1;
  };
  struct EdgeChanged {  // 4: the first before-image; `compact` when it had no property buffer
    EdgeRecord before;
    bool compact = false;
  };
  struct EdgeDeleted {  // 5: with its places in both endpoints' lists, so order comes back too
    EdgeRecord record;
    bool compact = false;
    GraphStore::AdjPositions positions;
  };
  struct IndexCreated {  // 6
    std::string name;
  };
  struct IndexDropped {  // 7; a composite index names its properties joined by 0x1F
    std::string name, label, property;
  };
  struct ConstraintCreated {  // 8
    std::string name;
  };
  struct ConstraintDropped {  // 9: the stored text form of the definition, and its place
    std::string name, label, properties, kind_text;
    std::size_t position = 0;
  };
  struct EdgeIndexCreated {  // 10
    std::string name;
  };
  struct EdgeIndexDropped {  // 11; no property for an index on the type alone
    std::string name, edge_type;
    std::optional<std::string> property;
  };
  struct VectorIndexCreated {  // 12
    std::string name;
  };
  struct FulltextIndexCreated {  // 13
    std::string name;
  };
  struct PointIndexCreated {  // 14
    std::string name;
  };
  struct TextIndexCreated {  // 15
    std::string name;
  };
  struct SecondaryIndexDropped {  // 16: the vector, full-text, point or text index, whole
    std::shared_ptr<DetachedSecondaryIndex> index;
  };

  using Variant =
      std::variant<NodeCreated, NodeChanged, NodeDeleted, EdgeCreated, EdgeChanged, EdgeDeleted,
                   IndexCreated, IndexDropped, ConstraintCreated, ConstraintDropped,
                   EdgeIndexCreated, EdgeIndexDropped, VectorIndexCreated, FulltextIndexCreated,
                   PointIndexCreated, TextIndexCreated, SecondaryIndexDropped>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> UndoEntry(T&& entry)
      : entry(std::forward<T>(entry)) {}

  std::uint8_t tag() const { return static_cast<std::uint8_t>(entry.index()); }

  Variant entry;
};

}  // namespace lumivale::core
