// The relationship indexes of a store: property indexes over one type (plain or composite) and
// type-only indexes, which register a type and hold no entries. Names live apart from node index
// names. Copy-on-write like the node registry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/node_index_registry.h"

namespace lumivale::core {

struct EdgeIndex {
  std::string name;
  std::uint32_t key_id = 0;  // for a composite index, the id of the joined names
  std::uint32_t type_id = 0;
  IndexTree tree;
  bool composite = false;
  std::optional<std::vector<std::uint32_t>> components;
};

struct EdgeIndexTarget {
  std::uint32_t kind = 0;  // 0 property index, 1 type-only index
  std::uint32_t type_id = 0;
  std::uint32_t key_id = 0;  // kind 0 only
};

// One row of `list_edge_indexes`.
struct EdgeIndexInfo {
  std::string name;
  std::optional<std::uint32_t> key_id;  // none for a type-only index
  std::uint32_t type_id = 0;
  friend bool operator==(const EdgeIndexInfo&, const EdgeIndexInfo&) = default;
};

class EdgeIndexRegistry {
 public:
  using ByKey = std::map<IndexPair, std::shared_ptr<EdgeIndex>>;  // (type id, key id)

  const EdgeIndex* find(std::uint32_t type_id, std::uint32_t key_id) const;
  EdgeIndex* find(std::uint32_t type_id, std::uint32_t key_id);
  std::optional<EdgeIndexTarget> find_name(std::string_view name) const;

  const ByKey& by_key() const { return by_key_; }
  const std::map<std::uint32_t, std::string>& type_only() const { return type_only_; }
  const std::unordered_map<std::string, EdgeIndexTarget>& by_name() const { return by_name_; }
  bool has_composite() const { return composite_count_ > 0; }
  bool covers_type(std::uint32_t type_id) const { return types_.contains(type_id); }

  // Property indexes (name, key id, type id), then type-only ones (name, none, type id).
  std::vector<EdgeIndexInfo> list() const;

  // Writer side; require the name and the pair or type to be free.
  void add(std::shared_ptr<EdgeIndex> index);
  void add_type_only(std::string name, std::uint32_t type_id);
  bool remove(std::string_view name);

  std::shared_ptr<EdgeIndexRegistry> deep_copy() const;

 private:
  ByKey by_key_;
  std::map<std::uint32_t, std::string> type_only_;
  std::unordered_map<std::string, EdgeIndexTarget> by_name_;
  std::unordered_map<std::uint32_t, std::uint32_t> types_;  // type id -> property indexes
  std::size_t composite_count_ = 0;
};

}  // namespace lumivale::core
