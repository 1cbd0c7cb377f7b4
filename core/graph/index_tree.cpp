// Entry changes and seeks of the ordered index map.
#include "core/graph/index_tree.h"

#include <algorithm>

namespace lumivale::core {

void IndexTree::insert(IndexKey key, std::uint64_t id) {
  auto it = map_.lower_bound(key);
  if (it != map_.end() && it->first == key) {
    it->second.push_back(id);
    return;
  }
  map_.emplace_hint(it, std::move(key), PostingList{id});
}

void IndexTree::remove(const IndexKey& key, std::uint64_t id) {
  auto it = map_.find(key);
  if (it == map_.end()) return;
  PostingList& ids = it->second;
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  if (ids.empty()) map_.erase(it);
}

const PostingList* IndexTree::find(const IndexKey& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

IdList IndexTree::range(const IndexBound& lower, const IndexBound& upper) const {
  using Kind = IndexBound::Kind;
  IdList out;
  if (map_.empty()) return out;
  const bool lower_keyed = lower.kind != Kind::Unbounded && lower.key.has_value();
  const bool upper_keyed = upper.kind != Kind::Unbounded && upper.key.has_value();
  if (lower_keyed && upper_keyed) {
    const auto c = *lower.key <=> *upper.key;
    if (c > 0) return out;
    if (c == 0 && (lower.kind == Kind::Excluded || upper.kind == Kind::Excluded)) return out;
  }
  auto first = map_.begin();
  if (lower_keyed) {
    first =
        lower.kind == Kind::Included ? map_.lower_bound(*lower.key) : map_.upper_bound(*lower.key);
  }
  auto last = map_.end();
  if (upper_keyed) {
    last =
        upper.kind == Kind::Included ? map_.upper_bound(*upper.key) : map_.lower_bound(*upper.key);
  }
  for (auto it = first; it != last && it != map_.end(); ++it) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::size_t IndexTree::entry_count() const {
  std::size_t n = 0;
  for (const auto& [key, ids] : map_) n += ids.size();
  return n;
}

}  // namespace lumivale::core
