// Keeping the vector, full-text, point and text indexes in step with one node. Entering reads the
// node's current labels and values, kind after kind (vector, full-text, point, text); removing
// takes the node out of every index of the four registries, whatever its labels, so it must run
// before the change.
#include <algorithm>

#include "core/graph/graph_store.h"
#include "core/graph/secondary_indexes.h"

namespace lumivale::core {
void GraphStore::index_node_secondary(std::uint64_t node) {
  SecondaryIndexes* indexes = secondary_.get();
  const NodeRecord* record = nodes_.find(node);
  if (indexes == nullptr || record == nullptr) return;
  const LabelIds labels = record->labels;
  // Label order, then registry order; each index of a single label is met once per node.
  if (!indexes->vector.empty()) {
    for (std::uint32_t label : labels) {
      for (auto& [name, index] : indexes->vector) {
        if (index.label() != label) continue;
        std::optional<std::vector<float>> vector =
            node_vector_property(*this, node, index.property());
        if (!vector) {
          index.remove_node(node);
        } else if (vector->size() == index.dimension()) {
          index.insert_node(node, *vector);
        }  // another length leaves the node's present entry, if any, alone
      }
    }
  }
  if (!indexes->fulltext.empty()) {
    std::vector<FullTextIndex*> covering;
    for (std::uint32_t label : labels) {
      for (auto& [name, index] : indexes->fulltext) {
        const auto& covered = index.labels();
        if (std::find(covered.begin(), covered.end(), label) == covered.end()) continue;
        if (std::find(covering.begin(), covering.end(), &index) != covering.end()) continue;
        covering.push_back(&index);
      }
    }
    for (FullTextIndex* index : covering) {
      std::vector<std::string> texts = collect_node_texts(*this, node, index->properties());
      if (texts.empty()) {
        index->remove_node(node);
      } else {
        index->add_node(node, texts);
      }
    }
  }
  if (!indexes->point.empty()) {
    for (std::uint32_t label : labels) {
      for (auto& [name, index] : indexes->point) {
        if (index.label() != label) continue;
        if (std::optional<IndexedPoint> point = point_of(*this, node, index.property())) {
          index.insert(node, *point);
        } else {
          index.remove(node);
        }
      }
    }
  }
  if (!indexes->text.empty()) {
    for (std::uint32_t label : labels) {
      for (auto& [name, index] : indexes->text) {
        if (index.label() != label) continue;
        if (std::optional<std::string> text = node_text_property(*this, node, index.property())) {
          index.insert(node, *text);
        } else {
          index.remove(node);
        }
      }
    }
  }
}

void GraphStore::unindex_node_secondary(std::uint64_t node) {
  SecondaryIndexes* indexes = secondary_.get();
  if (indexes == nullptr || !nodes_.contains(node)) return;
  for (auto& [name, index] : indexes->vector) index.remove_node(node);
  for (auto& [name, index] : indexes->fulltext) index.remove_node(node);
  for (auto& [name, index] : indexes->point) index.remove(node);
  for (auto& [name, index] : indexes->text) index.remove(node);
}

}  // namespace lumivale::core
