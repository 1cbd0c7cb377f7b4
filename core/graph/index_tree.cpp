// The B+ tree behind every property index. Removal never merges nodes: an emptied leaf is unlinked
// and dropped, and an inner node left without children goes with it, so separators may lag
// behind the keys they once split but still route every search correctly (all keys of child i+1
// are at or above separator i, all keys of child i below it).
#include "core/graph/index_tree.h"

#include <algorithm>

namespace lumivale::core {

struct IndexTree::Node {
  explicit Node(bool leaf) : is_leaf(leaf) {}
  virtual ~Node() = default;
  const bool is_leaf;
};

struct IndexTree::Leaf final : Node {
  struct Entry {
    IndexKey key;
    PostingList ids;
  };
  Leaf() : Node(true) {}
  std::vector<Entry> entries;  // ascending, never empty unless the leaf is the root
  Leaf* prev = nullptr;
  Leaf* next = nullptr;

  auto lower(const IndexKey& key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const Entry& e, const IndexKey& k) { return e.key < k; });
  }
  auto lower(const IndexKey& key) const {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const Entry& e, const IndexKey& k) { return e.key < k; });
  }
  auto upper(const IndexKey& key) const {
    return std::upper_bound(entries.begin(), entries.end(), key,
                            [](const IndexKey& k, const Entry& e) { return k < e.key; });
  }
};

struct IndexTree::Inner final : Node {
  Inner() : Node(false) {}
  std::vector<IndexKey> keys;                   // separators
  std::vector<std::unique_ptr<Node>> children;  // keys.size() + 1 of them

  std::size_t route(const IndexKey& key) const {
    return static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), key) - keys.begin());
  }
};

struct IndexTree::Split {
  std::unique_ptr<Node> right;  // null when the node did not split
  std::optional<IndexKey> separator;
};

namespace {

// Deep copy of a subtree; leaves are appended to `leaves` in key order for relinking.
template <class Leaf, class Inner, class Node>
std::unique_ptr<Node> clone(const Node& node, std::vector<Leaf*>& leaves) {
  if (node.is_leaf) {
    auto copy = std::make_unique<Leaf>();
    copy->entries = static_cast<const Leaf&>(node).entries;
    leaves.push_back(copy.get());
    return copy;
  }
  const auto& inner = static_cast<const Inner&>(node);
  auto copy = std::make_unique<Inner>();
  copy->keys = inner.keys;
  copy->children.reserve(inner.children.size());
  for (const auto& child : inner.children) {
    copy->children.push_back(clone<Leaf, Inner, Node>(*child, leaves));
  }
  return copy;
}

}  // namespace

IndexTree::IndexTree() = default;
IndexTree::~IndexTree() = default;
IndexTree::IndexTree(IndexTree&& other) noexcept = default;
IndexTree& IndexTree::operator=(IndexTree&& other) noexcept = default;

IndexTree::IndexTree(const IndexTree& other) : key_count_(other.key_count_) {
  if (!other.root_) return;
  std::vector<Leaf*> leaves;
  root_ = clone<Leaf, Inner, Node>(*other.root_, leaves);
  for (std::size_t i = 0; i + 1 < leaves.size(); ++i) {
    leaves[i]->next = leaves[i + 1];
    leaves[i + 1]->prev = leaves[i];
  }
}

IndexTree& IndexTree::operator=(const IndexTree& other) {
  if (this != &other) {
    IndexTree copy(other);
    *this = std::move(copy);
  }
  return *this;
}

IndexTree::Split IndexTree::insert_into(Node& node, IndexKey&& key, std::uint64_t id) {
  if (node.is_leaf) {
    auto& leaf = static_cast<Leaf&>(node);
    auto it = leaf.lower(key);
    if (it != leaf.entries.end() && it->key == key) {
      it->ids.push_back(id);
      return {};
    }
    leaf.entries.insert(it, Leaf::Entry{std::move(key), PostingList{id}});
    ++key_count_;
    if (leaf.entries.size() <= kLeafCapacity) return {};
    auto right = std::make_unique<Leaf>();
    const auto half = static_cast<std::ptrdiff_t>(leaf.entries.size() / 2);
    right->entries.reserve(kLeafCapacity + 1);
    std::move(leaf.entries.begin() + half, leaf.entries.end(), std::back_inserter(right->entries));
    leaf.entries.erase(leaf.entries.begin() + half, leaf.entries.end());
    right->next = leaf.next;
    right->prev = &leaf;
    if (leaf.next != nullptr) leaf.next->prev = right.get();
    leaf.next = right.get();
    IndexKey separator = right->entries.front().key;
    return {std::move(right), std::move(separator)};
  }
  auto& inner = static_cast<Inner&>(node);
  const std::size_t slot = inner.route(key);
  Split below = insert_into(*inner.children[slot], std::move(key), id);
  if (!below.right) return {};
  inner.keys.insert(inner.keys.begin() + static_cast<std::ptrdiff_t>(slot),
                    std::move(*below.separator));
  inner.children.insert(inner.children.begin() + static_cast<std::ptrdiff_t>(slot) + 1,
                        std::move(below.right));
  if (inner.keys.size() <= kInnerCapacity) return {};
  const std::size_t mid = inner.keys.size() / 2;
  auto right = std::make_unique<Inner>();
  IndexKey separator = std::move(inner.keys[mid]);
  std::move(inner.keys.begin() + static_cast<std::ptrdiff_t>(mid) + 1, inner.keys.end(),
            std::back_inserter(right->keys));
  std::move(inner.children.begin() + static_cast<std::ptrdiff_t>(mid) + 1, inner.children.end(),
            std::back_inserter(right->children));
  inner.keys.erase(inner.keys.begin() + static_cast<std::ptrdiff_t>(mid), inner.keys.end());
  inner.children.resize(mid + 1);
  return {std::move(right), std::move(separator)};
}

void IndexTree::insert(IndexKey key, std::uint64_t id) {
  if (!root_) root_ = std::make_unique<Leaf>();
  Split split = insert_into(*root_, std::move(key), id);
  if (!split.right) return;
  auto root = std::make_unique<Inner>();
  root->keys.push_back(std::move(*split.separator));
  root->children.push_back(std::move(root_));
  root->children.push_back(std::move(split.right));
  root_ = std::move(root);
}

void IndexTree::remove(const IndexKey& key, std::uint64_t id) {
  if (!root_) return;
  // The path from the root: each inner node and the child taken.
  std::vector<std::pair<Inner*, std::size_t>> path;
  Node* node = root_.get();
  while (!node->is_leaf) {
    auto* inner = static_cast<Inner*>(node);
    const std::size_t slot = inner->route(key);
    path.emplace_back(inner, slot);
    node = inner->children[slot].get();
  }
  auto* leaf = static_cast<Leaf*>(node);
  auto it = leaf->lower(key);
  if (it == leaf->entries.end() || !(it->key == key)) return;
  it->ids.erase(std::remove(it->ids.begin(), it->ids.end(), id), it->ids.end());
  if (!it->ids.empty()) return;
  leaf->entries.erase(it);
  --key_count_;
  if (!leaf->entries.empty() || path.empty()) return;
  // Unlink the emptied leaf, then drop every ancestor it leaves childless.
  if (leaf->prev != nullptr) leaf->prev->next = leaf->next;
  if (leaf->next != nullptr) leaf->next->prev = leaf->prev;
  while (!path.empty()) {
    auto [parent, slot] = path.back();
    path.pop_back();
    parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(slot));
    if (!parent->keys.empty()) {
      parent->keys.erase(parent->keys.begin() +
                         static_cast<std::ptrdiff_t>(slot == 0 ? 0 : slot - 1));
    }
    if (!parent->children.empty()) break;
    if (path.empty()) {
      root_.reset();
      return;
    }
  }
  // A root with one child hands over to it.
  while (root_ && !root_->is_leaf && static_cast<Inner&>(*root_).children.size() == 1) {
    std::unique_ptr<Node> only = std::move(static_cast<Inner&>(*root_).children.front());
    root_ = std::move(only);
  }
}

const IndexTree::Leaf* IndexTree::leaf_for(const IndexKey& key) const {
  const Node* node = root_.get();
  while (node != nullptr && !node->is_leaf) {
    const auto* inner = static_cast<const Inner*>(node);
    node = inner->children[inner->route(key)].get();
  }
  return static_cast<const Leaf*>(node);
}

const IndexTree::Leaf* IndexTree::first_leaf() const {
  const Node* node = root_.get();
  while (node != nullptr && !node->is_leaf) {
    node = static_cast<const Inner*>(node)->children.front().get();
  }
  return static_cast<const Leaf*>(node);
}

const PostingList* IndexTree::find(const IndexKey& key) const {
  const Leaf* leaf = leaf_for(key);
  if (leaf == nullptr) return nullptr;
  auto it = leaf->lower(key);
  if (it == leaf->entries.end() || !(it->key == key)) return nullptr;
  return &it->ids;
}

IdList IndexTree::range(const IndexBound& lower, const IndexBound& upper) const {
  using Kind = IndexBound::Kind;
  IdList out;
  if (empty()) return out;
  const bool lower_keyed = lower.kind != Kind::Unbounded && lower.key.has_value();
  const bool upper_keyed = upper.kind != Kind::Unbounded && upper.key.has_value();
  if (lower_keyed && upper_keyed) {
    const auto c = *lower.key <=> *upper.key;
    if (c > 0) return out;
    if (c == 0 && (lower.kind == Kind::Excluded || upper.kind == Kind::Excluded)) return out;
  }
  const Leaf* leaf = lower_keyed ? leaf_for(*lower.key) : first_leaf();
  std::size_t at = 0;
  if (lower_keyed) {
    auto it = lower.kind == Kind::Included ? leaf->lower(*lower.key) : leaf->upper(*lower.key);
    at = static_cast<std::size_t>(it - leaf->entries.begin());
  }
  for (; leaf != nullptr; leaf = leaf->next, at = 0) {
    for (; at < leaf->entries.size(); ++at) {
      const auto& entry = leaf->entries[at];
      if (upper_keyed) {
        const auto c = entry.key <=> *upper.key;
        if (c > 0 || (c == 0 && upper.kind == Kind::Excluded)) return out;
      }
      out.insert(out.end(), entry.ids.begin(), entry.ids.end());
    }
  }
  return out;
}

void IndexTree::for_each(FunctionRef<void(const IndexKey&, const PostingList&)> visit) const {
  for (const Leaf* leaf = first_leaf(); leaf != nullptr; leaf = leaf->next) {
    for (const auto& entry : leaf->entries) visit(entry.key, entry.ids);
  }
}

std::size_t IndexTree::entry_count() const {
  std::size_t n = 0;
  for_each([&](const IndexKey&, const PostingList& ids) { n += ids.size(); });
  return n;
}

}  // namespace lumivale::core
