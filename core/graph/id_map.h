// Open-addressing hash tables keyed by 64-bit ids: one flat array, linear probing, a Fibonacci
// multiplicative hash and backward-shift deletion (no tombstones). Far fewer cache misses and
// allocations than node-based maps on the store's hot paths. The key ~0 marks an empty slot and
// can never be stored. Inserting or erasing may move every element: references and iterators are
// valid only until the next insert or erase.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumivale::core {

namespace id_map_detail {
inline constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
struct NoValue {
  friend bool operator==(NoValue, NoValue) { return true; }
};
}  // namespace id_map_detail

template <class V>
class IdMap {
 public:
  using Slot = std::pair<std::uint64_t, V>;

  template <bool Const>
  class Iter {
   public:
    using SlotPtr = std::conditional_t<Const, const Slot*, Slot*>;
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = Slot;
    using pointer = SlotPtr;
    using reference = decltype(*std::declval<SlotPtr>());
    Iter() = default;
    Iter(SlotPtr p, SlotPtr end) : p_(p), end_(end) { skip(); }
    auto& operator*() const { return *p_; }
    auto* operator->() const { return p_; }
    Iter& operator++() {
      ++p_;
      skip();
      return *this;
    }
    bool operator==(const Iter& o) const { return p_ == o.p_; }

   private:
    void skip() {
      while (p_ != end_ && p_->first == id_map_detail::kEmpty) ++p_;
    }
    SlotPtr p_ = nullptr;
    SlotPtr end_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  IdMap() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const {
    return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
  }

  // The value of `key`, or nullptr.
  V* find(std::uint64_t key) {
    const std::size_t i = locate(key);
    return i == kNone ? nullptr : &slots_[i].second;
  }
  const V* find(std::uint64_t key) const {
    const std::size_t i = locate(key);
    return i == kNone ? nullptr : &slots_[i].second;
  }
  bool contains(std::uint64_t key) const { return locate(key) != kNone; }
  // Hints the cache to load the key's home slot (bulk lookups issue it a few keys ahead).
  // Every function that only issues prefetches is always inlined: out of line, the optimizer
  // takes it for one without effects and drops its calls.
  [[gnu::always_inline]] void prefetch(std::uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(key)]);
  }
  V& at(std::uint64_t key) {
    V* v = find(key);
    if (v == nullptr) throw std::out_of_range("id not in table");
    return *v;
  }
  const V& at(std::uint64_t key) const {
    const V* v = find(key);
    if (v == nullptr) throw std::out_of_range("id not in table");
    return *v;
  }

  // The value of `key`, default-constructed when new; `inserted` tells which.
  V& try_emplace(std::uint64_t key, bool* inserted = nullptr) {
    if (key == id_map_detail::kEmpty) throw std::invalid_argument("reserved id");
    if ((size_ + 1) * 8 > slots_.size() * 7) grow();
    std::size_t i = home(key);
    while (true) {
      Slot& s = slots_[i];
      if (s.first == key) {
        if (inserted) *inserted = false;
        return s.second;
      }
      if (s.first == id_map_detail::kEmpty) {
        s.first = key;
        ++size_;
        if (inserted) *inserted = true;
        return s.second;
      }
      i = (i + 1) & mask_;
    }
  }
  V& operator[](std::uint64_t key) { return try_emplace(key); }
  // Sets the value of `key`; true when the key was new.
  bool insert_or_assign(std::uint64_t key, V value) {
    bool inserted;
    try_emplace(key, &inserted) = std::move(value);
    return inserted;
  }

  // Removes `key`; false when absent. Later entries of the probe run shift back into the gap.
  bool erase(std::uint64_t key) {
    std::size_t i = locate(key);
    if (i == kNone) return false;
    std::size_t j = i;
    while (true) {
      j = (j + 1) & mask_;
      Slot& s = slots_[j];
      if (s.first == id_map_detail::kEmpty) break;
      const std::size_t h = home(s.first);
      // The entry at j may fill the gap at i when i lies cyclically within [h, j).
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = std::move(s);
        i = j;
      }
    }
    slots_[i] = Slot{id_map_detail::kEmpty, V{}};
    --size_;
    return true;
  }

  // Empties the table and gives its slot array back.
  void clear() {
    std::vector<Slot>().swap(slots_);
    mask_ = 0;
    shift_ = 64;
    size_ = 0;
  }
  // Empties the table but keeps its slot array for the entries to come.
  void clear_keeping_room() {
    for (Slot& s : slots_) {
      if (s.first != id_map_detail::kEmpty) s = Slot{id_map_detail::kEmpty, V{}};
    }
    size_ = 0;
  }
  // Makes room for `n` entries without growing.
  void reserve(std::size_t n) {
    std::size_t cap = 16;
    while (n * 8 > cap * 7) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }
  // Bytes of the slot array.
  std::size_t heap_bytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};

  // Runs of kGroup consecutive ids share one randomly placed group of slots: sequential ids,
  // the common case, touch one cache line per group instead of one per id, while the
  // multiplicative hash of the group number keeps strided and clustered ids spread out.
  static constexpr unsigned kGroupBits = 3;
  [[gnu::always_inline]] std::size_t home(std::uint64_t key) const {
    const std::uint64_t group = ((key >> kGroupBits) * 0x9E3779B97F4A7C15ull) >> shift_;
    return static_cast<std::size_t>((group << kGroupBits) | (key & ((1u << kGroupBits) - 1)));
  }
  std::size_t locate(std::uint64_t key) const {
    if (size_ == 0 || key == id_map_detail::kEmpty) return kNone;
    std::size_t i = home(key);
    while (true) {
      const std::uint64_t k = slots_[i].first;
      if (k == key) return i;
      if (k == id_map_detail::kEmpty) return kNone;
      i = (i + 1) & mask_;
    }
  }
  void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }
  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>();
    slots_.resize(capacity, Slot{id_map_detail::kEmpty, V{}});
    mask_ = capacity - 1;
    shift_ = 64 - (static_cast<unsigned>(__builtin_ctzll(capacity)) - kGroupBits);
    for (Slot& s : old) {
      if (s.first == id_map_detail::kEmpty) continue;
      std::size_t i = home(s.first);
      while (slots_[i].first != id_map_detail::kEmpty) i = (i + 1) & mask_;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;  // keeps the group number's top bits: capacity / group size slots
  std::size_t size_ = 0;
};

// Positions by id. Ids below a bound that follows the number of entries (the store hands out
// dense ids) are looked up in a plain array indexed by the id, 4 bytes per id in its range; an id
// far beyond the others goes to a hash table instead, so scattered ids never make the array
// large.
class IdPositions {
 public:
  static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};

  std::size_t size() const { return size_; }
  // The position of `key`, kAbsent when absent.
  std::uint32_t find(std::uint64_t key) const {
    if (key < direct_.size()) {
      const std::uint32_t pos = direct_[key];
      if (pos != kAbsent || spilled_.empty()) return pos;
    }
    if (spilled_.empty()) return kAbsent;
    const std::uint32_t* pos = spilled_.find(key);
    return pos == nullptr ? kAbsent : *pos;
  }
  bool contains(std::uint64_t key) const { return find(key) != kAbsent; }
  [[gnu::always_inline]] void prefetch(std::uint64_t key) const {
    if (key < direct_.size()) {
      __builtin_prefetch(&direct_[key]);
    } else {
      spilled_.prefetch(key);
    }
  }
  // Records `key` at `pos`; false (and no change) when the key is there already.
  bool insert(std::uint64_t key, std::uint32_t pos) {
    if (contains(key)) return false;
    insert_absent(key, pos);
    return true;
  }
  // Records `key`, which the caller found absent, at `pos`.
  void insert_absent(std::uint64_t key, std::uint32_t pos) {
    if (key >= direct_.size() && fits_direct(key)) direct_.resize(key + 1, kAbsent);
    if (key < direct_.size()) {
      direct_[key] = pos;
    } else {
      spilled_.insert_or_assign(key, pos);
    }
    ++size_;
  }
  // Moves an existing key to `pos`.
  void update(std::uint64_t key, std::uint32_t pos) {
    if (key < direct_.size() && direct_[key] != kAbsent) {
      direct_[key] = pos;
    } else if (std::uint32_t* p = spilled_.find(key)) {
      *p = pos;
    }
  }
  bool erase(std::uint64_t key) {
    if (key < direct_.size() && direct_[key] != kAbsent) {
      direct_[key] = kAbsent;
      --size_;
      return true;
    }
    if (!spilled_.erase(key)) return false;
    --size_;
    return true;
  }
  void clear() {
    std::vector<std::uint32_t>().swap(direct_);
    spilled_.clear();
    size_ = 0;
    expected_ = 0;
  }
  // Room for the ids of about `n` entries, growing by half at least so that a run of calls for
  // successive batches stays linear.
  void reserve(std::size_t n) {
    expected_ = std::max(expected_, n);
    const std::size_t want = std::min<std::size_t>(n + kSlack, kMaxDirect);
    if (want > direct_.capacity()) {
      direct_.reserve(std::min(std::max(want, direct_.capacity() + direct_.capacity() / 2),
                               kMaxDirect));
    }
  }
  void shrink_to_fit() {
    while (!direct_.empty() && direct_.back() == kAbsent) direct_.pop_back();
    direct_.shrink_to_fit();
  }
  std::size_t heap_bytes() const {
    return direct_.capacity() * sizeof(std::uint32_t) + spilled_.heap_bytes();
  }
  // Ids in the array's range and in the hash table (for tests).
  std::size_t direct_range() const { return direct_.size(); }
  std::size_t spilled() const { return spilled_.size(); }

 private:
  // The array covers ids below twice the entries (or those a reservation announced) plus some
  // slack: at least half its slots are in use on a dense table, so it never costs more than the
  // hash table's 16 bytes per entry. A table filled in any order of its ids (a file whose records
  // moved) reserves first, so early high ids need not go to the hash table.
  static constexpr std::size_t kSlack = 1024;
  static constexpr std::size_t kMaxDirect = std::size_t{1} << 34;
  std::size_t direct_bound() const {
    return std::min(std::max(2 * (size_ + 1), expected_ + expected_ / 8) + kSlack, kMaxDirect);
  }
  bool fits_direct(std::uint64_t key) const { return key < direct_bound(); }

  std::vector<std::uint32_t> direct_;
  IdMap<std::uint32_t> spilled_;
  std::size_t size_ = 0;
  std::size_t expected_ = 0;  // the largest reservation
};

// A map for larger records: the records sit densely in insertion order (iteration walks one
// array) and IdPositions gives each id its position. Erasing moves the last record into the gap.
template <class V>
class DenseIdMap {
 public:
  using Slot = std::pair<std::uint64_t, V>;
  using iterator = typename std::vector<Slot>::iterator;
  using const_iterator = typename std::vector<Slot>::const_iterator;

  DenseIdMap() = default;
  DenseIdMap(const DenseIdMap&) = default;
  DenseIdMap(DenseIdMap&&) noexcept = default;
  // A table given other contents counts a change past both counts, so data stamped for either
  // table never matches the result.
  DenseIdMap& operator=(const DenseIdMap& other) {
    if (this != &other) {
      dense_ = other.dense_;
      index_ = other.index_;
      changes_ = std::max(changes_, other.changes_) + 1;
    }
    return *this;
  }
  DenseIdMap& operator=(DenseIdMap&& other) noexcept {
    if (this != &other) {
      dense_ = std::move(other.dense_);
      index_ = std::move(other.index_);
      changes_ = std::max(changes_, other.changes_) + 1;
      other.dense_.clear();
      other.index_.clear();
      ++other.changes_;
    }
    return *this;
  }

  std::size_t size() const { return dense_.size(); }
  bool empty() const { return dense_.empty(); }
  // Iteration and lookups read only; the records are changed through find_for_change and
  // entries_for_change, which count as changes (see changes()).
  const_iterator begin() const { return dense_.begin(); }
  const_iterator end() const { return dense_.end(); }

  // The value of `key` for the caller to change, or nullptr; counts as a change.
  V* find_for_change(std::uint64_t key) {
    ++changes_;
    const std::uint32_t pos = index_.find(key);
    return pos == IdPositions::kAbsent ? nullptr : &dense_[pos].second;
  }
  V& at_for_change(std::uint64_t key) {
    V* v = find_for_change(key);
    if (v == nullptr) throw std::out_of_range("id not in table");
    return *v;
  }
  // Every entry for the caller to change (never its key); counts as a change.
  std::span<Slot> entries_for_change() {
    ++changes_;
    return dense_;
  }
  const V* find(std::uint64_t key) const {
    const std::uint32_t pos = index_.find(key);
    return pos == IdPositions::kAbsent ? nullptr : &dense_[pos].second;
  }
  // Where `key`'s entry sits in entries(), none when absent.
  std::optional<std::size_t> position(std::uint64_t key) const {
    const std::uint32_t pos = index_.find(key);
    if (pos == IdPositions::kAbsent) return std::nullopt;
    return pos;
  }
  // The entries in storage order.
  std::span<const Slot> entries() const { return dense_; }
  bool contains(std::uint64_t key) const { return index_.contains(key); }
  [[gnu::always_inline]] void prefetch(std::uint64_t key) const { index_.prefetch(key); }
  const V& at(std::uint64_t key) const {
    const V* v = find(key);
    if (v == nullptr) throw std::out_of_range("id not in table");
    return *v;
  }
  // The value of `key`, default-constructed when new, for the caller to change; counts as a
  // change. `inserted` tells whether it was new.
  V& try_emplace(std::uint64_t key, bool* inserted = nullptr) {
    ++changes_;
    if (key == id_map_detail::kEmpty) throw std::invalid_argument("reserved id");
    const std::uint32_t found = index_.find(key);
    if (found != IdPositions::kAbsent) {
      if (inserted) *inserted = false;
      return dense_[found].second;
    }
    if (dense_.size() >= IdPositions::kAbsent) throw std::length_error("table full");
    const auto pos = static_cast<std::uint32_t>(dense_.size());
    dense_.emplace_back(key, V{});
    try {
      index_.insert_absent(key, pos);
    } catch (...) {
      dense_.pop_back();
      throw;
    }
    if (inserted) *inserted = true;
    return dense_[pos].second;
  }
  V& operator[](std::uint64_t key) { return try_emplace(key); }
  bool insert_or_assign(std::uint64_t key, V value) {
    bool inserted;
    try_emplace(key, &inserted) = std::move(value);
    return inserted;
  }
  bool erase(std::uint64_t key) {
    const std::uint32_t pos = index_.find(key);
    if (pos == IdPositions::kAbsent) return false;
    ++changes_;
    index_.erase(key);
    if (pos + 1 != dense_.size()) {
      dense_[pos] = std::move(dense_.back());
      index_.update(dense_[pos].first, pos);
    }
    dense_.pop_back();
    return true;
  }
  void clear() {
    ++changes_;
    dense_.clear();
    index_.clear();
  }
  void reserve(std::size_t n) {
    dense_.reserve(n);
    index_.reserve(n);
  }
  // Room for `n` more records. Growing at least by half each time, so that a run of calls for
  // successive batches stays linear.
  void reserve_more(std::size_t n) {
    const std::size_t want = dense_.size() + n;
    if (want > dense_.capacity()) {
      dense_.reserve(std::max(want, dense_.capacity() + dense_.capacity() / 2));
    }
    index_.reserve(want);
  }
  std::size_t heap_bytes() const { return dense_.capacity() * sizeof(Slot) + index_.heap_bytes(); }
  const IdPositions& positions() const { return index_; }
  // How many times the table was open to change: every insertion or access for change
  // (try_emplace, insert_or_assign, find_for_change, entries_for_change), every erasure of a
  // present key, every clear and assignment counts, whether or not a record's value changed;
  // reads never count. Derived data stamped with this count is exact while it stays the same.
  std::uint64_t changes() const { return changes_; }
  // The count itself, for a reader that compares it at every read.
  const std::uint64_t& change_counter() const { return changes_; }

 private:
  std::vector<Slot> dense_;
  IdPositions index_;
  std::uint64_t changes_ = 0;
};

// A set of ids on the same table.
class IdSet {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::uint64_t;
    using pointer = void;
    using reference = std::uint64_t;
    const_iterator() = default;
    explicit const_iterator(IdMap<id_map_detail::NoValue>::const_iterator it) : it_(it) {}
    std::uint64_t operator*() const { return it_->first; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    IdMap<id_map_detail::NoValue>::const_iterator it_;
  };
  using iterator = const_iterator;
  using value_type = std::uint64_t;

  IdSet() = default;
  IdSet(std::initializer_list<std::uint64_t> ids) {
    for (std::uint64_t id : ids) insert(id);
  }

  // True when the id was new.
  bool insert(std::uint64_t id) {
    bool inserted;
    map_.try_emplace(id, &inserted);
    return inserted;
  }
  bool erase(std::uint64_t id) { return map_.erase(id); }
  bool contains(std::uint64_t id) const { return map_.contains(id); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void clear() { map_.clear(); }
  void reserve(std::size_t n) { map_.reserve(n); }
  const_iterator begin() const { return const_iterator(map_.begin()); }
  const_iterator end() const { return const_iterator(map_.end()); }
  std::size_t heap_bytes() const { return map_.heap_bytes(); }

  // Same members, whatever the order.
  friend bool operator==(const IdSet& a, const IdSet& b) {
    if (a.size() != b.size()) return false;
    for (std::uint64_t id : a) {
      if (!b.contains(id)) return false;
    }
    return true;
  }

 private:
  IdMap<id_map_detail::NoValue> map_;
};

}  // namespace lumivale::core
