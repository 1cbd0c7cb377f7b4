#include "core/graph/vector/vector_index.h"

#include <algorithm>
#include <cstring>

namespace lumivale::core {
namespace {

// Slot numbers are 32-bit; rebuild before the next slot would not fit.
constexpr std::uint64_t kSlotLimit = std::numeric_limits<std::uint32_t>::max();

}  // namespace

VectorIndex::VectorIndex(std::string name, std::uint32_t label, std::uint32_t property,
                         std::uint64_t dimension, VectorSimilarity similarity,
                         const HnswConfig& config)
    : name_(std::move(name)),
      label_(label),
      property_(property),
      dimension_(dimension),
      similarity_(similarity),
      config_(config),
      graph_(dimension, similarity, config) {}

bool VectorIndex::same_vector(std::uint32_t slot, std::span<const float> vector) const {
  auto stored = graph_.vector_of(slot);
  return std::memcmp(stored.data(), vector.data(), vector.size_bytes()) == 0;
}

std::uint32_t VectorIndex::append_slot(std::uint64_t node, std::span<const float> vector) {
  std::uint32_t slot = graph_.insert(vector);
  if (slot_nodes_.size() <= slot) slot_nodes_.resize(static_cast<std::size_t>(slot) + 1, kNoNode);
  slot_nodes_[slot] = node;
  node_slots_[node] = slot;
  return slot;
}

void VectorIndex::insert_node(std::uint64_t node, std::span<const float> vector) {
  if (vector.size() != dimension_) return;
  if (auto it = node_slots_.find(node); it != node_slots_.end()) {
    if (same_vector(it->second, vector)) return;
    graph_.tombstone(it->second);
    node_slots_.erase(it);
  } else if (auto old = retired_slots_.find(node); old != retired_slots_.end()) {
    std::uint32_t slot = old->second;
    retired_slots_.erase(old);
    if (same_vector(slot, vector)) {
      graph_.revive(slot);
      node_slots_[node] = slot;
      return;
    }
  }
  retired_slots_.erase(node);
  if (graph_.slot_count() >= kSlotLimit) rebuild();
  append_slot(node, vector);
  compact_if_needed();
}

void VectorIndex::remove_node(std::uint64_t node) {
  auto it = node_slots_.find(node);
  if (it == node_slots_.end()) return;
  graph_.tombstone(it->second);
  retired_slots_[node] = it->second;
  node_slots_.erase(it);
  compact_if_needed();
}

void VectorIndex::compact_if_needed() {
  if (graph_.tombstone_count() > node_slots_.size()) rebuild();
}

void VectorIndex::rebuild() {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> live(node_slots_.begin(), node_slots_.end());
  std::sort(live.begin(), live.end());
  HnswGraph old = std::move(graph_);
  graph_ = HnswGraph(dimension_, similarity_, config_);
  slot_nodes_.clear();
  node_slots_.clear();
  retired_slots_.clear();
  for (const auto& [node, slot] : live) {
    auto v = old.vector_of(slot);
    append_slot(node, v);
  }
}

std::vector<std::pair<std::uint64_t, double>> VectorIndex::search(
    std::span<const float> query, std::uint64_t k, std::optional<std::uint64_t> ef) const {
  std::vector<std::pair<std::uint64_t, double>> out;
  auto found = graph_.search(query, k, ef);
  out.reserve(found.size());
  for (const auto& [distance, slot] : found) {
    out.emplace_back(slot_nodes_[slot], similarity_score(similarity_, distance));
  }
  return out;
}

}  // namespace lumivale::core
