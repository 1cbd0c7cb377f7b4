// The store's index and constraint registries as one member with value semantics: copying a store
// gives the copy its own index trees (the copy is written independently), while the immutable
// constraint registry is shared. Readers receive the registries as shared pointers.
#pragma once

#include <memory>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/node_index_registry.h"

namespace lumivale::core {

struct SchemaRegistries {
  SchemaRegistries()
      : node(std::make_shared<NodeIndexRegistry>()),
        edge(std::make_shared<EdgeIndexRegistry>()),
        constraints(std::make_shared<ConstraintRegistry>()) {}
  SchemaRegistries(const SchemaRegistries& other)
      : node(other.node->deep_copy()),
        edge(other.edge->deep_copy()),
        constraints(other.constraints) {}
  SchemaRegistries& operator=(const SchemaRegistries& other) {
    if (this != &other) {
      SchemaRegistries copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  SchemaRegistries(SchemaRegistries&&) noexcept = default;
  SchemaRegistries& operator=(SchemaRegistries&&) noexcept = default;

  std::shared_ptr<NodeIndexRegistry> node;
  std::shared_ptr<EdgeIndexRegistry> edge;
  std::shared_ptr<const ConstraintRegistry> constraints;
};

}  // namespace lumivale::core
