// Bookkeeping of the node and relationship index registries.
#include <atomic>

#include "core/graph/edge_index_registry.h"
#include "core/graph/node_index_registry.h"

namespace lumivale::core {

const NodeIndex* NodeIndexRegistry::find(std::uint32_t label_id, std::uint32_t key_id) const {
  auto it = by_key_.find({label_id, key_id});
  return it == by_key_.end() ? nullptr : it->second.get();
}

NodeIndex* NodeIndexRegistry::find(std::uint32_t label_id, std::uint32_t key_id) {
  auto it = by_key_.find({label_id, key_id});
  return it == by_key_.end() ? nullptr : it->second.get();
}

std::optional<IndexPair> NodeIndexRegistry::find_name(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

void NodeIndexRegistry::add(std::shared_ptr<NodeIndex> index) {
  const IndexPair pair{index->label_id, index->key_id};
  by_name_.emplace(index->name, pair);
  ++labels_[index->label_id];
  if (index->composite) ++composite_count_;
  by_key_.emplace(pair, std::move(index));
}

bool NodeIndexRegistry::remove(std::string_view name) {
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return false;
  auto index = by_key_.find(it->second);
  if (index != by_key_.end()) {
    if (index->second->composite) --composite_count_;
    if (--labels_[index->second->label_id] == 0) labels_.erase(index->second->label_id);
    by_key_.erase(index);
  }
  by_name_.erase(it);
  return true;
}

void NodeIndexRegistry::advance_generation() {
  static std::atomic<std::uint64_t> last{0};
  generation_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::shared_ptr<NodeIndexRegistry> NodeIndexRegistry::deep_copy() const {
  auto copy = std::make_shared<NodeIndexRegistry>(*this);
  for (auto& [pair, index] : copy->by_key_) index = std::make_shared<NodeIndex>(*index);
  return copy;
}

const EdgeIndex* EdgeIndexRegistry::find(std::uint32_t type_id, std::uint32_t key_id) const {
  auto it = by_key_.find({type_id, key_id});
  return it == by_key_.end() ? nullptr : it->second.get();
}

EdgeIndex* EdgeIndexRegistry::find(std::uint32_t type_id, std::uint32_t key_id) {
  auto it = by_key_.find({type_id, key_id});
  return it == by_key_.end() ? nullptr : it->second.get();
}

std::optional<EdgeIndexTarget> EdgeIndexRegistry::find_name(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::vector<EdgeIndexInfo> EdgeIndexRegistry::list() const {
  std::vector<EdgeIndexInfo> out;
  for (const auto& [pair, index] : by_key_) out.push_back({index->name, index->key_id, pair.first});
  for (const auto& [type_id, name] : type_only_) out.push_back({name, std::nullopt, type_id});
  return out;
}

void EdgeIndexRegistry::add(std::shared_ptr<EdgeIndex> index) {
  const IndexPair pair{index->type_id, index->key_id};
  by_name_.emplace(index->name, EdgeIndexTarget{0, index->type_id, index->key_id});
  ++types_[index->type_id];
  if (index->composite) ++composite_count_;
  by_key_.emplace(pair, std::move(index));
}

void EdgeIndexRegistry::add_type_only(std::string name, std::uint32_t type_id) {
  by_name_.emplace(name, EdgeIndexTarget{1, type_id, 0});
  type_only_.emplace(type_id, std::move(name));
}

bool EdgeIndexRegistry::remove(std::string_view name) {
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return false;
  const EdgeIndexTarget target = it->second;
  if (target.kind == 1) {
    type_only_.erase(target.type_id);
  } else if (auto index = by_key_.find({target.type_id, target.key_id}); index != by_key_.end()) {
    if (index->second->composite) --composite_count_;
    if (--types_[target.type_id] == 0) types_.erase(target.type_id);
    by_key_.erase(index);
  }
  by_name_.erase(it);
  return true;
}

std::shared_ptr<EdgeIndexRegistry> EdgeIndexRegistry::deep_copy() const {
  auto copy = std::make_shared<EdgeIndexRegistry>(*this);
  for (auto& [pair, index] : copy->by_key_) index = std::make_shared<EdgeIndex>(*index);
  return copy;
}

}  // namespace lumivale::core
