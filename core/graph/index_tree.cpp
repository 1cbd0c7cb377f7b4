// The B+ tree behind every property index. Removal never merges nodes: an emptied leaf is unlinked
// and dropped, and an inner node left without children goes with it, so separators may lag
// behind the keys they once split but still route every search correctly (all keys of child i+1
// are at or above separator i, all keys of child i below it).
#include "core/graph/index_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

namespace lumivale::core {
namespace {

// A 64-bit summary that never orders two keys against the key order (k1 < k2 implies
// prefix(k1) <= prefix(k2)): two bits of kind, then the numeric value's total-order bits or the
// first bytes of a text. Searches narrow by these dense integers first and compare whole keys
// only where summaries tie, which keeps a seek to a few cache lines per node.
std::uint64_t order_prefix(const IndexKey& key) {
  const auto& d = key.data();
  switch (d.index()) {
    case 0:
      return std::get<0>(d) ? 1 : 0;
    case 1:
    case 2: {
      // Rounding an Int to the nearest double never reverses the order; -0.0 is the key 0.
      const double v = d.index() == 1 ? static_cast<double>(std::get<1>(d)) : std::get<2>(d);
      auto bits = std::bit_cast<std::int64_t>(v == 0 ? 0.0 : v);
      if (bits < 0) bits ^= INT64_MAX;
      const std::uint64_t u = static_cast<std::uint64_t>(bits) ^ (std::uint64_t{1} << 63);
      return (std::uint64_t{1} << 62) + (u >> 2);
    }
    default: {
      const std::string& text = std::get<3>(d);
      std::uint64_t head = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
      }
      return (std::uint64_t{2} << 62) + (head >> 2);
    }
  }
}

// The summaries of one node, held inside the node so a search reads them without a further
// pointer hop. One slot beyond the capacity takes the entry that triggers a split.
template <std::size_t N>
class Prefixes {
 public:
  const std::uint64_t* begin() const { return data_.data(); }
  const std::uint64_t* end() const { return data_.data() + size_; }
  std::uint64_t* begin() { return data_.data(); }
  std::uint64_t* end() { return data_.data() + size_; }
  void insert(std::uint64_t* at, std::uint64_t v) {
    std::copy_backward(at, end(), end() + 1);
    *at = v;
    ++size_;
  }
  void erase(std::uint64_t* at) {
    std::copy(at + 1, end(), at);
    --size_;
  }
  void erase(std::uint64_t* from, std::uint64_t* to) {
    std::copy(to, end(), from);
    size_ -= static_cast<std::size_t>(to - from);
  }
  void assign(const std::uint64_t* from, const std::uint64_t* to) {
    size_ = static_cast<std::size_t>(to - from);
    std::copy(from, to, data_.data());
  }
  void push_back(std::uint64_t v) { data_[size_++] = v; }

 private:
  std::array<std::uint64_t, N> data_;
  std::size_t size_ = 0;
};

// [first, last) of the positions whose summary equals `p`.
template <class P>
std::pair<std::size_t, std::size_t> tied(const P& prefixes, std::uint64_t p) {
  auto first = std::lower_bound(prefixes.begin(), prefixes.end(), p);
  auto last = std::upper_bound(first, prefixes.end(), p);
  return {static_cast<std::size_t>(first - prefixes.begin()),
          static_cast<std::size_t>(last - prefixes.begin())};
}

}  // namespace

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
  std::vector<Entry> entries;            // ascending, never empty unless the leaf is the root
  Prefixes<kLeafCapacity + 1> prefixes;  // order_prefix of each entry's key
  Leaf* prev = nullptr;
  Leaf* next = nullptr;

  // Position of the first entry not below `key`.
  std::size_t lower(const IndexKey& key) const {
    auto [first, last] = tied(prefixes, order_prefix(key));
    auto it = std::lower_bound(entries.begin() + static_cast<std::ptrdiff_t>(first),
                               entries.begin() + static_cast<std::ptrdiff_t>(last), key,
                               [](const Entry& e, const IndexKey& k) { return e.key < k; });
    return static_cast<std::size_t>(it - entries.begin());
  }
  // Position of the first entry above `key`.
  std::size_t upper(const IndexKey& key) const {
    auto [first, last] = tied(prefixes, order_prefix(key));
    auto it = std::upper_bound(entries.begin() + static_cast<std::ptrdiff_t>(first),
                               entries.begin() + static_cast<std::ptrdiff_t>(last), key,
                               [](const IndexKey& k, const Entry& e) { return k < e.key; });
    return static_cast<std::size_t>(it - entries.begin());
  }
};

struct IndexTree::Inner final : Node {
  Inner() : Node(false) {}
  std::vector<IndexKey> keys;                   // separators
  Prefixes<kInnerCapacity + 1> prefixes;        // order_prefix of each separator
  std::vector<std::unique_ptr<Node>> children;  // keys.size() + 1 of them

  // The child whose range holds `key`: after every separator at or below it.
  std::size_t route(const IndexKey& key) const {
    auto [first, last] = tied(prefixes, order_prefix(key));
    return static_cast<std::size_t>(
        std::upper_bound(keys.begin() + static_cast<std::ptrdiff_t>(first),
                         keys.begin() + static_cast<std::ptrdiff_t>(last), key) -
        keys.begin());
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
    copy->prefixes = static_cast<const Leaf&>(node).prefixes;
    leaves.push_back(copy.get());
    return copy;
  }
  const auto& inner = static_cast<const Inner&>(node);
  auto copy = std::make_unique<Inner>();
  copy->keys = inner.keys;
  copy->prefixes = inner.prefixes;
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

IndexTree::IndexTree(const IndexTree& other)
    : key_count_(other.key_count_), id_count_(other.id_count_), points_(other.points_) {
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
    const std::size_t at = leaf.lower(key);
    if (at < leaf.entries.size() && leaf.entries[at].key == key) {
      leaf.entries[at].ids.push_back(id);
      return {};
    }
    leaf.prefixes.insert(leaf.prefixes.begin() + static_cast<std::ptrdiff_t>(at),
                         order_prefix(key));
    leaf.entries.insert(leaf.entries.begin() + static_cast<std::ptrdiff_t>(at),
                        Leaf::Entry{std::move(key), PostingList{id}});
    ++key_count_;
    if (leaf.entries.size() <= kLeafCapacity) return {};
    auto right = std::make_unique<Leaf>();
    // Keys arriving in ascending order (an index filled from a scan, ids from a counter) would
    // leave every leaf half empty: a key appended to the last leaf starts a new leaf instead.
    const bool appended = at + 1 == leaf.entries.size() && leaf.next == nullptr;
    const auto half =
        static_cast<std::ptrdiff_t>(appended ? leaf.entries.size() - 1 : leaf.entries.size() / 2);
    right->entries.reserve(kLeafCapacity + 1);
    std::move(leaf.entries.begin() + half, leaf.entries.end(), std::back_inserter(right->entries));
    leaf.entries.erase(leaf.entries.begin() + half, leaf.entries.end());
    right->prefixes.assign(leaf.prefixes.begin() + half, leaf.prefixes.end());
    leaf.prefixes.erase(leaf.prefixes.begin() + half, leaf.prefixes.end());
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
  inner.prefixes.insert(inner.prefixes.begin() + static_cast<std::ptrdiff_t>(slot),
                        order_prefix(*below.separator));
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
  right->prefixes.assign(inner.prefixes.begin() + static_cast<std::ptrdiff_t>(mid) + 1,
                         inner.prefixes.end());
  inner.prefixes.erase(inner.prefixes.begin() + static_cast<std::ptrdiff_t>(mid),
                       inner.prefixes.end());
  inner.children.resize(mid + 1);
  return {std::move(right), std::move(separator)};
}

void IndexTree::insert(IndexKey key, std::uint64_t id) {
  if (const auto bits = PointTable::bits_of(key)) {
    // The table holds every key of its kind, so it alone tells a new key from a second id.
    points_.set(*bits, points_.find(*bits) ? PointTable::kMany : id);
  }
  if (!root_) root_ = std::make_unique<Leaf>();
  ++id_count_;
  Split split = insert_into(*root_, std::move(key), id);
  if (!split.right) return;
  auto root = std::make_unique<Inner>();
  root->prefixes.push_back(order_prefix(*split.separator));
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
  const std::size_t at = leaf->lower(key);
  if (at == leaf->entries.size() || !(leaf->entries[at].key == key)) return;
  PostingList& ids = leaf->entries[at].ids;
  id_count_ -= ids.remove(id);
  if (const auto bits = PointTable::bits_of(key)) {
    if (ids.empty()) {
      points_.erase(*bits);
    } else if (ids.size() == 1) {
      points_.set(*bits, ids.front());
    }
  }
  if (!ids.empty()) return;
  leaf->entries.erase(leaf->entries.begin() + static_cast<std::ptrdiff_t>(at));
  leaf->prefixes.erase(leaf->prefixes.begin() + static_cast<std::ptrdiff_t>(at));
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
      const auto gone = static_cast<std::ptrdiff_t>(slot == 0 ? 0 : slot - 1);
      parent->keys.erase(parent->keys.begin() + gone);
      parent->prefixes.erase(parent->prefixes.begin() + gone);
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
  if (const auto bits = PointTable::bits_of(key); bits && !points_.find(*bits)) return nullptr;
  const Leaf* leaf = leaf_for(key);
  if (leaf == nullptr) return nullptr;
  const std::size_t at = leaf->lower(key);
  if (at == leaf->entries.size() || !(leaf->entries[at].key == key)) return nullptr;
  return &leaf->entries[at].ids;
}

SeekIds IndexTree::ids(const IndexKey& key) const {
  if (const auto bits = PointTable::bits_of(key)) {
    const auto id = points_.find(*bits);
    if (!id) return {};
    if (*id != PointTable::kMany) return SeekIds{*id};
  }
  const PostingList* list = find(key);
  return list == nullptr ? SeekIds{} : SeekIds(list->begin(), list->end());
}

template <class Visit>
void IndexTree::visit_range(const IndexBound& lower, const IndexBound& upper, Visit&& visit) const {
  using Kind = IndexBound::Kind;
  if (empty()) return;
  const bool lower_keyed = lower.kind != Kind::Unbounded && lower.key.has_value();
  const bool upper_keyed = upper.kind != Kind::Unbounded && upper.key.has_value();
  if (lower_keyed && upper_keyed) {
    const auto c = *lower.key <=> *upper.key;
    if (c > 0) return;
    if (c == 0 && (lower.kind == Kind::Excluded || upper.kind == Kind::Excluded)) return;
  }
  const Leaf* leaf = lower_keyed ? leaf_for(*lower.key) : first_leaf();
  std::size_t at = 0;
  if (lower_keyed) {
    at = lower.kind == Kind::Included ? leaf->lower(*lower.key) : leaf->upper(*lower.key);
  }
  for (; leaf != nullptr; leaf = leaf->next, at = 0) {
    for (; at < leaf->entries.size(); ++at) {
      const auto& entry = leaf->entries[at];
      if (upper_keyed) {
        const auto c = entry.key <=> *upper.key;
        if (c > 0 || (c == 0 && upper.kind == Kind::Excluded)) return;
      }
      if (!visit(entry.ids)) return;
    }
  }
}

IdList IndexTree::range(const IndexBound& lower, const IndexBound& upper) const {
  IdList out;
  visit_range(lower, upper, [&](const PostingList& ids) {
    out.insert(out.end(), ids.begin(), ids.end());
    return true;
  });
  return out;
}

std::size_t IndexTree::range_count(const IndexBound& lower, const IndexBound& upper,
                                   std::size_t enough) const {
  std::size_t n = 0;
  if (enough == 0) return 0;
  visit_range(lower, upper, [&](const PostingList& ids) {
    n += ids.size();
    return n < enough;
  });
  return std::min(n, enough);
}

void IndexTree::for_each(FunctionRef<void(const IndexKey&, const PostingList&)> visit) const {
  for (const Leaf* leaf = first_leaf(); leaf != nullptr; leaf = leaf->next) {
    for (const auto& entry : leaf->entries) visit(entry.key, entry.ids);
  }
}

namespace {

// Bit patterns of NaNs, which the table never holds as keys.
constexpr std::uint64_t kEmptyBits = ~std::uint64_t{0};
constexpr std::uint64_t kTombBits = kEmptyBits - 1;
constexpr std::uint64_t kFalseBits = kEmptyBits - 2;
constexpr std::uint64_t kTrueBits = kEmptyBits - 3;
// Below this magnitude every Int is a double exactly, and an Int equals a Float only when their
// doubles are equal; at or above it equal keys may differ as doubles, so the tree decides.
constexpr std::int64_t kExactInts = std::int64_t{1} << 53;

}  // namespace

std::optional<std::uint64_t> IndexTree::PointTable::bits_of(const IndexKey& key) {
  const auto& d = key.data();
  switch (d.index()) {
    case 0:
      return std::get<0>(d) ? kTrueBits : kFalseBits;
    case 1: {
      const std::int64_t i = std::get<1>(d);
      if (i <= -kExactInts || i >= kExactInts) return std::nullopt;
      return std::bit_cast<std::uint64_t>(static_cast<double>(i));
    }
    case 2: {
      const double f = std::get<2>(d);
      // NaNs fail the test too.
      if (!(f > -static_cast<double>(kExactInts) && f < static_cast<double>(kExactInts))) {
        return std::nullopt;
      }
      return std::bit_cast<std::uint64_t>(f == 0 ? 0.0 : f);
    }
    default:
      return std::nullopt;
  }
}

namespace {

// The table's slots: a key's code and its id. Wide slots hold a key's bits as bits_of gives them;
// narrow slots a whole number's value as a 32-bit integer, the Bools and the two marks taking
// the four lowest values (which no narrow key uses).
struct WideSlot {
  std::uint64_t key;
  std::uint64_t id;
};
struct NarrowSlot {
  std::uint32_t key;
  std::uint32_t id;
};
constexpr std::uint32_t kNarrowEmpty = 0x80000000u;
constexpr std::uint32_t kNarrowTomb = 0x80000001u;
constexpr std::uint32_t kNarrowFalse = 0x80000002u;
constexpr std::uint32_t kNarrowTrue = 0x80000003u;
constexpr std::int64_t kNarrowLowest = std::int64_t{INT32_MIN} + 4;
constexpr std::uint32_t kNarrowMany = 0xFFFFFFFFu;
constexpr std::uint64_t kWideMany = ~std::uint64_t{0};  // PointTable::kMany

template <class S>
struct Marks;
template <>
struct Marks<WideSlot> {
  static constexpr std::uint64_t kEmpty = kEmptyBits;
  static constexpr std::uint64_t kTomb = kTombBits;
};
template <>
struct Marks<NarrowSlot> {
  static constexpr std::uint32_t kEmpty = kNarrowEmpty;
  static constexpr std::uint32_t kTomb = kNarrowTomb;
};

std::optional<std::uint32_t> narrow_key(std::uint64_t bits) {
  if (bits == kFalseBits) return kNarrowFalse;
  if (bits == kTrueBits) return kNarrowTrue;
  const double v = std::bit_cast<double>(bits);
  if (!(v >= static_cast<double>(kNarrowLowest) && v <= static_cast<double>(INT32_MAX))) {
    return std::nullopt;
  }
  const auto i = static_cast<std::int64_t>(v);
  if (static_cast<double>(i) != v) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(i));
}

std::uint64_t wide_key(std::uint32_t code) {
  if (code == kNarrowFalse) return kFalseBits;
  if (code == kNarrowTrue) return kTrueBits;
  return std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<std::int32_t>(code)));
}

std::optional<std::uint32_t> narrow_id(std::uint64_t id) {
  if (id == kWideMany) return kNarrowMany;
  if (id >= kNarrowMany) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

std::uint64_t wide_id(std::uint32_t id) { return id == kNarrowMany ? kWideMany : id; }

std::size_t place_of(std::uint64_t bits, std::size_t capacity) {
  return point_place(bits, capacity);
}

template <class S, class K>
const S* find_slot(const S* slots, std::size_t capacity, std::uint64_t bits, K key) {
  const std::size_t mask = capacity - 1;
  for (std::size_t i = place_of(bits, capacity);; i = (i + 1) & mask) {
    const S& slot = slots[i];
    if (slot.key == key) return &slot;
    if (slot.key == Marks<S>::kEmpty) return nullptr;
  }
}

// Files (key, id); answers whether a fresh slot was taken (an empty one, not a tombstone) and
// whether the key is new.
template <class S, class K, class I>
std::pair<bool, bool> set_slot(S* slots, std::size_t capacity, std::uint64_t bits, K key, I id) {
  const std::size_t mask = capacity - 1;
  S* grave = nullptr;
  for (std::size_t i = place_of(bits, capacity);; i = (i + 1) & mask) {
    S& slot = slots[i];
    if (slot.key == key) {
      slot.id = id;
      return {false, false};
    }
    if (slot.key == Marks<S>::kTomb && grave == nullptr) grave = &slot;
    if (slot.key == Marks<S>::kEmpty) {
      const bool fresh = grave == nullptr;
      if (fresh) grave = &slot;
      *grave = S{key, id};
      return {fresh, true};
    }
  }
}

template <class S, class K>
bool erase_slot(S* slots, std::size_t capacity, std::uint64_t bits, K key) {
  const std::size_t mask = capacity - 1;
  for (std::size_t i = place_of(bits, capacity);; i = (i + 1) & mask) {
    S& slot = slots[i];
    if (slot.key == Marks<S>::kEmpty) return false;
    if (slot.key == key) {
      slot.key = Marks<S>::kTomb;
      return true;
    }
  }
}

}  // namespace

IndexTree::PointTable::PointTable(const PointTable& other)
    : capacity_(other.capacity_), used_(other.used_), keys_(other.keys_), narrow_(other.narrow_) {
  if (other.capacity_ == 0) return;
  block_ = platform::LargeBlock(capacity_ * slot_bytes());
  slots_ = block_.data();
  std::memcpy(slots_, other.slots_, capacity_ * slot_bytes());
}

IndexTree::PointTable& IndexTree::PointTable::operator=(const PointTable& other) {
  if (this != &other) *this = PointTable(other);
  return *this;
}

IndexTree::PointTable::PointTable(PointTable&& other) noexcept
    : block_(std::move(other.block_)),
      slots_(std::exchange(other.slots_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      keys_(std::exchange(other.keys_, 0)),
      narrow_(std::exchange(other.narrow_, true)) {}

IndexTree::PointTable& IndexTree::PointTable::operator=(PointTable&& other) noexcept {
  if (this != &other) {
    block_ = std::move(other.block_);
    slots_ = std::exchange(other.slots_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    used_ = std::exchange(other.used_, 0);
    keys_ = std::exchange(other.keys_, 0);
    narrow_ = std::exchange(other.narrow_, true);
  }
  return *this;
}

std::optional<std::uint64_t> IndexTree::PointTable::find(std::uint64_t bits) const {
  if (capacity_ == 0) return std::nullopt;
  if (!narrow_) {
    const WideSlot* slot = find_slot(static_cast<const WideSlot*>(slots_), capacity_, bits, bits);
    if (slot == nullptr) return std::nullopt;
    return slot->id;
  }
  // A key with no narrow code was never filed: filing it would have widened the table.
  const std::optional<std::uint32_t> key = narrow_key(bits);
  if (!key) return std::nullopt;
  const NarrowSlot* slot = find_slot(static_cast<const NarrowSlot*>(slots_), capacity_, bits, *key);
  if (slot == nullptr) return std::nullopt;
  return wide_id(slot->id);
}

std::optional<std::uint64_t> IndexTree::PointTable::find_int(std::int64_t i) const {
  if (capacity_ == 0) return std::nullopt;
  const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(i));
  if (!narrow_) {
    const WideSlot* slot = find_slot(static_cast<const WideSlot*>(slots_), capacity_, bits, bits);
    if (slot == nullptr) return std::nullopt;
    return slot->id;
  }
  if (i < kNarrowLowest || i > INT32_MAX) return std::nullopt;
  const auto key = static_cast<std::uint32_t>(static_cast<std::int32_t>(i));
  const NarrowSlot* slot = find_slot(static_cast<const NarrowSlot*>(slots_), capacity_, bits, key);
  if (slot == nullptr) return std::nullopt;
  return wide_id(slot->id);
}

void IndexTree::PointTable::set(std::uint64_t bits, std::uint64_t id) {
  std::optional<std::uint32_t> key, narrow;
  if (narrow_) {
    key = narrow_key(bits);
    narrow = narrow_id(id);
    if (!key || !narrow) rehash(std::max<std::size_t>(capacity_, 16), false);
  }
  // At most four fifths of the slots hold keys or tombstones, so every probe ends; a new table
  // starts at most half full.
  if ((used_ + 1) * 5 > capacity_ * 4) {
    std::size_t capacity = 16;
    while (capacity < (keys_ + 1) * 2) capacity *= 2;
    rehash(capacity, narrow_);
  }
  const auto [fresh, added] =
      narrow_ ? set_slot(static_cast<NarrowSlot*>(slots_), capacity_, bits, *key, *narrow)
              : set_slot(static_cast<WideSlot*>(slots_), capacity_, bits, bits, id);
  used_ += fresh ? 1 : 0;
  keys_ += added ? 1 : 0;
}

void IndexTree::PointTable::erase(std::uint64_t bits) {
  if (capacity_ == 0) return;
  bool erased;
  if (narrow_) {
    const std::optional<std::uint32_t> key = narrow_key(bits);
    if (!key) return;
    erased = erase_slot(static_cast<NarrowSlot*>(slots_), capacity_, bits, *key);
  } else {
    erased = erase_slot(static_cast<WideSlot*>(slots_), capacity_, bits, bits);
  }
  if (erased) --keys_;
}

void IndexTree::PointTable::rehash(std::size_t capacity, bool narrow) {
  platform::LargeBlock old_block =
      std::exchange(block_, platform::LargeBlock(capacity * (narrow ? 8 : 16)));
  const void* old = std::exchange(slots_, block_.data());
  const std::size_t old_capacity = std::exchange(capacity_, capacity);
  const bool was_narrow = std::exchange(narrow_, narrow);
  if (narrow_) {
    std::fill_n(static_cast<NarrowSlot*>(slots_), capacity_, NarrowSlot{kNarrowEmpty, 0});
  } else {
    std::fill_n(static_cast<WideSlot*>(slots_), capacity_, WideSlot{kEmptyBits, 0});
  }
  used_ = 0;
  keys_ = 0;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (was_narrow) {
      const NarrowSlot& s = static_cast<const NarrowSlot*>(old)[i];
      if (s.key != kNarrowEmpty && s.key != kNarrowTomb) set(wide_key(s.key), wide_id(s.id));
    } else {
      const WideSlot& s = static_cast<const WideSlot*>(old)[i];
      if (s.key != kEmptyBits && s.key != kTombBits) set(s.key, s.id);
    }
  }
}

namespace {

// Where the point table outgrows the core's own cache, the slot of the key this many places
// ahead is loaded while a key is read; a smaller table gains nothing from it.
constexpr std::size_t kAhead = 16;

}  // namespace

void IndexTree::ids_many(std::span<const IndexKey> keys, std::vector<std::uint64_t>& ids,
                         std::vector<std::size_t>& ends) const {
  const bool far = points_.heap_bytes() > (std::size_t{1} << 20);
  const auto small_int = [](const IndexKey& key) -> const std::int64_t* {
    const auto* i = std::get_if<std::int64_t>(&key.data());
    return i != nullptr && *i > -kExactInts && *i < kExactInts ? i : nullptr;
  };
  ends.reserve(ends.size() + keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (far && k + kAhead < keys.size()) {
      if (const std::int64_t* ahead = small_int(keys[k + kAhead])) {
        points_.prefetch(std::bit_cast<std::uint64_t>(static_cast<double>(*ahead)));
      }
    }
    std::optional<std::uint64_t> id;
    bool point = true;
    if (const std::int64_t* i = small_int(keys[k])) {
      id = points_.find_int(*i);
    } else if (const auto bits = PointTable::bits_of(keys[k])) {
      id = points_.find(*bits);
    } else {
      point = false;
    }
    if (point && id != PointTable::kMany) {
      if (id) ids.push_back(*id);
      ends.push_back(ids.size());
      continue;
    }
    if (const PostingList* list = find(keys[k])) {
      ids.insert(ids.end(), list->begin(), list->end());
    }
    ends.push_back(ids.size());
  }
}

void IndexTree::ids_many_int(std::span<const std::int64_t> keys, std::vector<std::uint64_t>& ids,
                             std::vector<std::size_t>& ends) const {
  const bool far = points_.heap_bytes() > (std::size_t{1} << 20);
  const auto small = [](std::int64_t i) { return i > -kExactInts && i < kExactInts; };
  ends.reserve(ends.size() + keys.size());
  // The first keys' slots start loading together; each later one as the probe kAhead places
  // before it is read.
  for (std::size_t k = 0; far && k < std::min(kAhead, keys.size()); ++k) {
    if (small(keys[k])) {
      points_.prefetch(std::bit_cast<std::uint64_t>(static_cast<double>(keys[k])));
    }
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (far && k + kAhead < keys.size() && small(keys[k + kAhead])) {
      points_.prefetch(std::bit_cast<std::uint64_t>(static_cast<double>(keys[k + kAhead])));
    }
    const std::int64_t i = keys[k];
    if (small(i)) {
      const std::optional<std::uint64_t> id = points_.find_int(i);
      if (id != PointTable::kMany) {
        if (id) ids.push_back(*id);
        ends.push_back(ids.size());
        continue;
      }
    }
    if (const PostingList* list = find(IndexKey(i))) {
      ids.insert(ids.end(), list->begin(), list->end());
    }
    ends.push_back(ids.size());
  }
}

std::size_t IndexTree::entry_count() const {
  std::size_t n = 0;
  for_each([&](const IndexKey&, const PostingList& ids) { n += ids.size(); });
  return n;
}

namespace {

std::size_t key_heap_bytes(const IndexKey& key) {
  const auto* text = std::get_if<std::string>(&key.data());
  // Texts up to 15 bytes live inside the string object.
  return text != nullptr && text->capacity() > 15 ? text->capacity() + 1 : 0;
}

}  // namespace

std::size_t IndexTree::heap_bytes() const {
  std::size_t bytes = points_.heap_bytes();
  std::vector<const Node*> stack;
  if (root_) stack.push_back(root_.get());
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node->is_leaf) {
      const auto& leaf = static_cast<const Leaf&>(*node);
      bytes += sizeof(Leaf) + leaf.entries.capacity() * sizeof(Leaf::Entry);
      for (const Leaf::Entry& e : leaf.entries) {
        bytes += key_heap_bytes(e.key);
        bytes += e.ids.heap_bytes();
      }
      continue;
    }
    const auto& inner = static_cast<const Inner&>(*node);
    bytes += sizeof(Inner) + inner.keys.capacity() * sizeof(IndexKey) +
             inner.children.capacity() * sizeof(std::unique_ptr<Node>);
    for (const IndexKey& key : inner.keys) bytes += key_heap_bytes(key);
    for (const auto& child : inner.children) stack.push_back(child.get());
  }
  return bytes;
}

}  // namespace lumivale::core
