// The node property indexes of a store (plain and composite) and the schema generation that plan
// caches key on. The registry is copy-on-write: creating or dropping an index publishes a new
// registry object, so a reader holding the old one can still walk its definitions; the trees
// themselves are changed in place by the single writer and are read only under reader access.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/id_map.h"
#include "core/graph/index_tree.h"

namespace lumivale::core {

// (label or relationship-type id, property-key id)
using IndexPair = std::pair<std::uint32_t, std::uint32_t>;

struct NodeIndex {
  std::string name;
  std::uint32_t label_id = 0;
  std::uint32_t key_id = 0;  // for a composite index, the id of the joined names
  IndexTree tree;
  // A composite index: its property-key name holds the 0x1F separator.
  bool composite = false;
  // The component ids once every part resolved (they never change afterwards).
  std::optional<std::vector<std::uint32_t>> components;
  // Members holding a value of another kind than INTEGER under a plain index's property, keyed
  // or not: while none does, the keys and their lists say everything the nodes hold there.
  IdSet other_kinds;

  // Files a member's present value (`key` none for a kind no key is made of), or takes it out.
  void enter(std::optional<IndexKey> key, bool integer, std::uint64_t id);
  void leave(const std::optional<IndexKey>& key, std::uint64_t id);
};

class NodeIndexRegistry {
 public:
  using ByKey = std::map<IndexPair, std::shared_ptr<NodeIndex>>;

  // The index on the pair, or nullptr.
  const NodeIndex* find(std::uint32_t label_id, std::uint32_t key_id) const;
  NodeIndex* find(std::uint32_t label_id, std::uint32_t key_id);
  // The pair of the named index, or none.
  std::optional<IndexPair> find_name(std::string_view name) const;

  // Every index by (label id, key id); readers take `name`, `label_id`, `key_id` and `tree`.
  const ByKey& by_key() const { return by_key_; }
  const std::unordered_map<std::string, IndexPair>& by_name() const { return by_name_; }
  bool empty() const { return by_key_.empty(); }
  std::size_t size() const { return by_key_.size(); }
  bool has_composite() const { return composite_count_ > 0; }
  // Whether some index (plain or composite) is on the label.
  bool covers_label(std::uint32_t label_id) const { return labels_.contains(label_id); }

  // Advances with every creation or drop of any index kind or constraint; starts at 0. Each
  // advance takes a number no registry of the process had before, so equal generations of two
  // graphs mean one schema (both never changed, or one is a copy of the other).
  std::uint64_t generation() const { return generation_; }

  // Writer side. `add` requires the name and the pair to be free.
  void add(std::shared_ptr<NodeIndex> index);
  // Removes the named index; false when absent.
  bool remove(std::string_view name);
  void advance_generation();

  // A registry with its own copies of every index and tree (a store copy must not share trees).
  std::shared_ptr<NodeIndexRegistry> deep_copy() const;

 private:
  ByKey by_key_;
  std::unordered_map<std::string, IndexPair> by_name_;
  std::unordered_map<std::uint32_t, std::uint32_t> labels_;  // label id -> number of indexes
  std::size_t composite_count_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace lumivale::core
