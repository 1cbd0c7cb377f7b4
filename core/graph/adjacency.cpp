// Copy-on-write changes of one direction's adjacency lists, and their folding into the compacted
// form.
#include "core/graph/adjacency.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/graph/erased_places.h"
#include "core/graph/parallel_jobs.h"

namespace lumivale::core {

namespace {

// A spare overlay table this small is always kept.
constexpr std::size_t kSpareTableBytes = std::size_t{1} << 20;

// A fold compacts once the places no list covers would pass 1 / kUnusedShare of the places lists
// use: a load in many commits then ends with little unused, and each compaction still comes
// after the folds have moved lists of at least a fifth of the size it copies, so the copies stay
// in proportion to the moves.
constexpr std::uint64_t kUnusedShare = 4;

// The places a compacted slot covers in the entries array: its entries, its run table and its
// spare room.
std::uint64_t places_of(const Adjacency::Slot& s) {
  const std::uint64_t runs = (s.type & kAdjRunsBit) ? s.type & ~kAdjRunsBit : 0;
  return std::max(s.count, s.room) + runs;
}

// The slot's places past its entries.
std::uint64_t spare_of(const Adjacency::Slot& s) { return s.room > s.count ? s.room - s.count : 0; }

// Whether the node had a list in the compacted arrays: a list folded in again gets spare room.
bool had_slice(const std::vector<Adjacency::Slot>& offsets, std::uint64_t node) {
  return node < offsets.size() && offsets[node].count != 0;
}

// The types of a list of full entries, in the order they first appear, with their counts.
struct TypeRuns {
  std::vector<std::uint32_t> types;
  std::vector<std::uint32_t> counts;
  void take(AdjList list) {
    types.clear();
    counts.clear();
    for (const AdjEntry& e : list) {
      std::size_t at = 0;
      while (at < types.size() && types[at] != e.type_id) ++at;
      if (at == types.size()) {
        types.push_back(e.type_id);
        counts.push_back(0);
      }
      ++counts[at];
    }
  }
  std::size_t index_of(std::uint32_t type) const {
    std::size_t at = 0;
    while (types[at] != type) ++at;
    return at;
  }
};

// Whether every entry of a list of full entries has the first entry's type.
bool one_type(AdjList list) {
  const std::uint32_t first = list.front().type_id;
  for (const AdjEntry& e : list) {
    if (e.type_id != first) return false;
  }
  return true;
}

}  // namespace

// ---- OverlayList --------------------------------------------------------------------------

namespace {

// Room a list buffer has for `n` entries: 2, 3, 4, 6, 8, 12, 16, 24, ... (each step a half or a
// third more), so a full buffer grows by about half and a list leaves a sixth of it spare on
// average.
std::size_t room_for(std::size_t n) {
  if (n <= 2) return 2;
  std::size_t p = std::size_t{1} << (63 - __builtin_clzll(n));  // the power of two at or below n
  if (n == p) return n;
  const std::size_t mid = p + p / 2;
  return n <= mid ? mid : 2 * p;
}

// Whether a folded list can take freed places: one of one type, in compacted form (the places
// then hold its entries and its room only).
std::optional<std::size_t> room_size_index(std::uint64_t places);
std::optional<std::size_t> reusable_room(AdjList list, std::uint32_t room) {
  if (!list.is_compacted() || list.runs() != 1) return std::nullopt;
  return room_size_index(room);
}

// The index among grown_room's sizes (6, 8, 12, 16, ...) of a run of `places` freed places, or
// none when it is not one of them.
std::optional<std::size_t> room_size_index(std::uint64_t places) {
  if (places < 6 || places > 0xFFFFFFFFull) return std::nullopt;
  const int q = 63 - __builtin_clzll(places);
  const std::uint64_t p = std::uint64_t{1} << q;
  if (places == p) return static_cast<std::size_t>(2 * q - 5);
  if (places == p + p / 2) return static_cast<std::size_t>(2 * q - 4);
  return std::nullopt;
}

void* allocate(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* reallocate(void* old, std::size_t bytes) {
  void* p = std::realloc(old, bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void OverlayList::release() noexcept {
  std::free(data_);
  data_ = nullptr;
  delete erased_.exchange(nullptr, std::memory_order_relaxed);
}

std::uint32_t OverlayList::used_places() const {
  const ErasedPlaces* places = erased_.load(std::memory_order_relaxed);
  return places != nullptr ? places->places() : size_;
}

std::size_t OverlayList::heap_bytes() const {
  if (has_erased_places()) settle();
  if (data_ == nullptr) return 0;
  return room_for(std::size_t{head_} + size_) *
         (type_ == kWideList ? sizeof(AdjEntry) : sizeof(AdjPair));
}

namespace {

// Shared by every list: readers meet marked places rarely (once after a writer's erasures).
std::mutex& settle_mutex() {
  static std::mutex m;
  return m;
}

// The relationship id of an entry of either form: the first word of both.
std::uint32_t id_at(const void* base, bool wide, std::uint32_t place) {
  return wide ? static_cast<const AdjEntry*>(base)[place].edge_id
              : static_cast<const AdjPair*>(base)[place].first;
}

}  // namespace

void OverlayList::settle() const {
  std::lock_guard<std::mutex> hold(settle_mutex());
  if (erased_.load(std::memory_order_relaxed) == nullptr) return;
  // The readers that wait for the lock, or check the pointer after the store below, see the
  // moved entries: nothing else changes a list while readers read it.
  const_cast<OverlayList*>(this)->close_places();
}

void OverlayList::close_places() {
  ErasedPlaces* places = erased_.load(std::memory_order_relaxed);
  if (places == nullptr) return;
  const std::size_t width = type_ == kWideList ? sizeof(AdjEntry) : sizeof(AdjPair);
  auto* out = static_cast<char*>(data_);
  const char* in = out + std::size_t{head_} * width;
  std::size_t kept = 0;
  // Kept entries go down in stretches between marked places.
  for (std::uint32_t i = 0, n = places->places(); i < n;) {
    if (places->is_erased(i)) {
      ++i;
      continue;
    }
    std::uint32_t end = i + 1;
    while (end < n && !places->is_erased(end)) ++end;
    std::memmove(out + kept * width, in + std::size_t{i} * width, (end - i) * width);
    kept += end - i;
    i = end;
  }
  head_ = 0;
  if (kept == 0) {
    std::free(data_);
    data_ = nullptr;
  } else {
    data_ = reallocate(data_, room_for(kept) * width);
  }
  erased_.store(nullptr, std::memory_order_release);
  delete places;
}

void OverlayList::open_places() {
  const bool wide = type_ == kWideList;
  const void* base = static_cast<const char*>(data_) +
                     std::size_t{head_} * (wide ? sizeof(AdjEntry) : sizeof(AdjPair));
  std::vector<std::uint32_t> runs{0};
  for (std::uint32_t i = 1; i < size_; ++i) {
    if (id_at(base, wide, i) <= id_at(base, wide, i - 1)) runs.push_back(i);
  }
  erased_.store(new ErasedPlaces(size_, std::move(runs)), std::memory_order_relaxed);
}

std::optional<std::uint32_t> OverlayList::find_place(std::uint32_t edge_id,
                                                     bool& searched_all) const {
  searched_all = true;
  if (size_ == 0) return std::nullopt;
  const bool wide = type_ == kWideList;
  const void* base = static_cast<const char*>(data_) +
                     std::size_t{head_} * (wide ? sizeof(AdjEntry) : sizeof(AdjPair));
  const auto id = [&](std::uint32_t place) { return id_at(base, wide, place); };
  if (const ErasedPlaces* places = erased_.load(std::memory_order_relaxed)) {
    // A marked place keeps its id, so each run stays ascending; one found marked is a former
    // entry of the same relationship, whose entry now may lie in another run.
    const std::vector<std::uint32_t>& runs = places->runs();
    for (std::size_t r = 0; r < runs.size(); ++r) {
      std::uint32_t lo = runs[r];
      std::uint32_t hi = r + 1 < runs.size() ? runs[r + 1] : places->places();
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const std::uint32_t at = id(mid);
        if (at == edge_id) {
          if (!places->is_erased(mid)) return mid;
          break;
        }
        if (at < edge_id) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
    }
    return std::nullopt;
  }
  // The ends first: detaching a node and undoing creations take entries from there.
  if (id(0) == edge_id) return 0u;
  if (id(size_ - 1) == edge_id) return size_ - 1;
  std::uint32_t lo = 0;
  std::uint32_t hi = size_;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const std::uint32_t at = id(mid);
    if (at == edge_id) return mid;
    if (at < edge_id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Not ascending throughout (several types): a long list is searched run by run once places
  // are marked, which the caller starts.
  if (size_ >= kMarkFrom) {
    searched_all = false;
    return std::nullopt;
  }
  for (std::uint32_t i = size_; i-- > 0;) {
    if (id(i) == edge_id) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> OverlayList::position(std::uint32_t edge_id) const {
  std::unique_lock<std::mutex> hold;
  if (has_erased_places()) hold = std::unique_lock<std::mutex>(settle_mutex());
  bool searched_all;
  const std::optional<std::uint32_t> place = find_place(edge_id, searched_all);
  if (place) {
    const ErasedPlaces* places = erased_.load(std::memory_order_relaxed);
    return places != nullptr ? *place - places->erased_before(*place) : *place;
  }
  if (searched_all) return std::nullopt;
  const bool wide = type_ == kWideList;
  const void* base = static_cast<const char*>(data_) +
                     std::size_t{head_} * (wide ? sizeof(AdjEntry) : sizeof(AdjPair));
  for (std::uint32_t i = 0; i < size_; ++i) {
    if (id_at(base, wide, i) == edge_id) return i;
  }
  return std::nullopt;
}

std::optional<AdjEntry> OverlayList::find(std::uint32_t edge_id) const {
  std::unique_lock<std::mutex> hold;
  // Under the lock a reader that settles the list waits, and the places stay where they are.
  if (has_erased_places()) hold = std::unique_lock<std::mutex>(settle_mutex());
  bool searched_all;
  std::optional<std::uint32_t> place = find_place(edge_id, searched_all);
  const bool wide = type_ == kWideList;
  const void* base = static_cast<const char*>(data_) +
                     std::size_t{head_} * (wide ? sizeof(AdjEntry) : sizeof(AdjPair));
  if (!place && !searched_all) {
    for (std::uint32_t i = 0; i < size_; ++i) {
      if (id_at(base, wide, i) == edge_id) {
        place = i;
        break;
      }
    }
  }
  if (!place) return std::nullopt;
  if (wide) return static_cast<const AdjEntry*>(base)[*place];
  const AdjPair& pair = static_cast<const AdjPair*>(base)[*place];
  return AdjEntry{pair.first, pair.second, type_};
}

OverlayList::OverlayList(const OverlayList& other) : size_(other.size_), type_(other.type_) {
  if (other.has_erased_places()) other.settle();
  if (other.data_ != nullptr) {
    const std::size_t width = type_ == kWideList ? sizeof(AdjEntry) : sizeof(AdjPair);
    data_ = allocate(room_for(size_) * width);
    std::memcpy(data_, static_cast<const char*>(other.data_) + other.head_ * width, size_ * width);
  }
}

OverlayList& OverlayList::operator=(const OverlayList& other) {
  if (this != &other) {
    OverlayList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void OverlayList::assign(AdjList list) {
  release();
  size_ = 0;
  head_ = 0;
  if (list.empty()) return;
  const auto n = static_cast<std::uint32_t>(list.size());
  if (list.is_compacted() && list.runs() == 1) {
    type_ = list.front().type_id;
    data_ = allocate(room_for(n) * sizeof(AdjPair));
    std::memcpy(data_, list.data(), n * sizeof(AdjPair));
  } else {
    type_ = kWideList;
    data_ = allocate(room_for(n) * sizeof(AdjEntry));
    auto* out = static_cast<AdjEntry*>(data_);
    for (const AdjEntry& e : list) *out++ = e;
  }
  size_ = n;
}

void OverlayList::grow_for_one() {
  if (size_ == 0xFFFFFFFFu) throw std::length_error("adjacency list too long");
  const std::size_t width = type_ == kWideList ? sizeof(AdjEntry) : sizeof(AdjPair);
  if (data_ == nullptr) {
    data_ = allocate(room_for(size_ + 1) * width);
    return;
  }
  const std::size_t used = std::size_t{head_} + used_places();
  if (room_for(used) != used) return;
  if (ErasedPlaces* places = erased_.load(std::memory_order_relaxed)) {
    // Full with marked places among the entries: moved out once they are a quarter of the
    // places (at a cost in proportion to the erasures that marked them), else the buffer grows.
    if (4 * std::uint64_t{places->erased()} < places->places()) {
      data_ = reallocate(data_, room_for(used + 1) * width);
      return;
    }
    close_places();
    if (data_ == nullptr) {
      data_ = allocate(room_for(size_ + 1) * width);
      return;
    }
    if (room_for(size_) != size_) return;
    data_ = reallocate(data_, room_for(std::size_t{size_} + 1) * width);
    return;
  }
  // Full at the back: the front places go first once they are as many as the entries, so moving
  // the entries down costs no more than the erasures that made the places.
  if (head_ >= size_) {
    std::memmove(data_, static_cast<char*>(data_) + head_ * width, size_ * width);
    head_ = 0;
    if (room_for(size_) != size_) return;
  }
  data_ = reallocate(data_, room_for(std::size_t{head_} + size_ + 1) * width);
}

void OverlayList::widen() {
  close_places();
  auto* wide = static_cast<AdjEntry*>(allocate(room_for(std::size_t{size_} + 1) * sizeof(AdjEntry)));
  const auto* pairs = static_cast<const AdjPair*>(data_) + head_;
  for (std::uint32_t i = 0; i < size_; ++i) wide[i] = AdjEntry{pairs[i].first, pairs[i].second, type_};
  std::free(data_);
  data_ = wide;
  type_ = kWideList;
  head_ = 0;
}

void OverlayList::push_back(AdjEntry entry) {
  if (size_ == 0) {
    close_places();  // nothing left to fill them with
    head_ = 0;
    // An empty list starts compacted with the first entry's type.
    if (type_ == kWideList || data_ == nullptr || type_ != entry.type_id) {
      release();
      type_ = entry.type_id;
    }
  } else if (type_ != kWideList && type_ != entry.type_id) {
    widen();
  }
  grow_for_one();
  // Marked places may remain after the growth: the entry goes after them.
  ErasedPlaces* places = erased_.load(std::memory_order_relaxed);
  const std::uint32_t at = head_ + used_places();
  if (places != nullptr) {
    places->append(places->places() == 0 ||
                   entry.edge_id >
                       id_at(static_cast<const char*>(data_) +
                                 std::size_t{head_} *
                                     (type_ == kWideList ? sizeof(AdjEntry) : sizeof(AdjPair)),
                             type_ == kWideList, places->places() - 1));
  }
  if (type_ == kWideList) {
    static_cast<AdjEntry*>(data_)[at] = entry;
  } else {
    static_cast<AdjPair*>(data_)[at] = AdjPair{entry.edge_id, entry.neighbor_id};
  }
  ++size_;
}

template <class Entry>
void OverlayList::insert_in_front(Entry* p, std::size_t at, Entry entry) {
  Entry* first = p + head_;
  std::memmove(first - 1, first, at * sizeof(Entry));
  --head_;
  p[head_ + at] = entry;
  ++size_;
}

bool OverlayList::refill(std::size_t at, AdjEntry entry) {
  ErasedPlaces* places = erased_.load(std::memory_order_relaxed);
  if (type_ != kWideList && type_ != entry.type_id) return false;
  // The marked places between the entries at at - 1 and at, searched by halving for the
  // relationship's old place in each ascending run they meet.
  const auto pos = static_cast<std::uint32_t>(at);
  const std::uint32_t hi = pos < size_ ? places->place_of(pos) : places->places();
  const std::uint32_t lo = pos == 0 ? 0 : places->place_of(pos - 1) + 1;
  const bool wide = type_ == kWideList;
  void* base =
      static_cast<char*>(data_) + std::size_t{head_} * (wide ? sizeof(AdjEntry) : sizeof(AdjPair));
  const std::vector<std::uint32_t>& runs = places->runs();
  auto run = std::upper_bound(runs.begin(), runs.end(), lo);
  for (std::uint32_t from = lo; from < hi; ++run) {
    const std::uint32_t to = run == runs.end() ? hi : std::min(*run, hi);
    std::uint32_t a = from;
    std::uint32_t b = to;
    while (a < b) {
      const std::uint32_t mid = a + (b - a) / 2;
      const std::uint32_t id = id_at(base, wide, mid);
      if (id == entry.edge_id) {
        if (wide) {
          static_cast<AdjEntry*>(base)[mid] = entry;
        } else {
          static_cast<AdjPair*>(base)[mid] = AdjPair{entry.edge_id, entry.neighbor_id};
        }
        places->restore(mid);
        ++size_;
        return true;
      }
      if (id < entry.edge_id) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    from = to;
  }
  return false;
}

void OverlayList::insert(std::size_t at, AdjEntry entry) {
  if (has_erased_places()) {
    if (at <= size_ && refill(at, entry)) return;
    if (at >= size_) return push_back(entry);
    close_places();
  }
  if (at >= size_) return push_back(entry);
  if (type_ != kWideList && type_ != entry.type_id) widen();
  if (head_ > 0 && at <= size_ / 2) {
    if (type_ == kWideList) return insert_in_front(static_cast<AdjEntry*>(data_), at, entry);
    return insert_in_front(static_cast<AdjPair*>(data_), at,
                           AdjPair{entry.edge_id, entry.neighbor_id});
  }
  grow_for_one();
  if (type_ == kWideList) {
    auto* p = static_cast<AdjEntry*>(data_) + head_;
    std::memmove(p + at + 1, p + at, (size_ - at) * sizeof(AdjEntry));
    p[at] = entry;
  } else {
    auto* p = static_cast<AdjPair*>(data_) + head_;
    std::memmove(p + at + 1, p + at, (size_ - at) * sizeof(AdjPair));
    p[at] = AdjPair{entry.edge_id, entry.neighbor_id};
  }
  ++size_;
}

template <class Entry>
void OverlayList::erase_at(Entry* p, std::uint32_t at) {
  Entry* first = p + head_;
  if (at < size_ / 2) {
    std::memmove(first + 1, first, at * sizeof(Entry));
    ++head_;
  } else {
    std::memmove(first + at, first + at + 1, (size_ - at - 1) * sizeof(Entry));
  }
  --size_;
  if (size_ == 0) {
    head_ = 0;
  } else if (head_ > size_ && head_ >= 16) {
    // The entries move down once the front places outnumber them, each time half as many as the
    // erasures that made the places, and the buffer shrinks to the entries.
    std::memmove(p, p + head_, size_ * sizeof(Entry));
    head_ = 0;
    data_ = reallocate(data_, room_for(size_) * sizeof(Entry));
  }
}

std::size_t OverlayList::erase_edge(std::uint32_t edge_id) {
  // A relationship has one entry in a list (a self-loop one in each of its node's two lists).
  bool searched_all;
  std::optional<std::uint32_t> at = find_place(edge_id, searched_all);
  ErasedPlaces* places = erased_.load(std::memory_order_relaxed);
  if (places == nullptr) {
    if (at && (size_ < kMarkFrom || std::min(*at, size_ - 1 - *at) < kNearEnd)) {
      if (type_ == kWideList) {
        erase_at(static_cast<AdjEntry*>(data_), *at);
      } else {
        erase_at(static_cast<AdjPair*>(data_), *at);
      }
      return 1;
    }
    if (!at && searched_all) return 0;
    open_places();
    places = erased_.load(std::memory_order_relaxed);
    if (!at) at = find_place(edge_id, searched_all);
    if (!at) return 0;
  } else if (!at) {
    return 0;
  }
  places->erase(*at);
  --size_;
  // Marked places stay until the list is read or its writer finishes (Adjacency::settle), even
  // the last: the buffer never grows by them, and undoing the erasures fills them again in place.
  return 1;
}

// ---- Adjacency ----------------------------------------------------------------------------

namespace {

// After a fold: the emptied overlay table is kept for the next changes, which then fill it again
// instead of growing a new one from nothing, unless it is large beside the compacted entries (a
// load that touched every node): the commits after it are small, and the table would stay for
// good.
void retire(std::unique_ptr<Adjacency::Overlay>& overlay,
            std::unique_ptr<Adjacency::Overlay>& spare, std::size_t compacted_bytes) {
  overlay->clear_keeping_room();
  if (overlay->heap_bytes() <= std::max(kSpareTableBytes, compacted_bytes / 16)) {
    spare = std::move(overlay);
  } else {
    overlay.reset();
  }
}

}  // namespace

Adjacency::Adjacency(const std::vector<Offset>& offsets, const std::vector<AdjEntry>& entries) {
  // Each list's places are counted first; a prefix sum then gives every list its own stretch of
  // the compacted entries, so the lists are compacted side by side on the pool.
  const std::size_t nodes = offsets.size();
  auto places = [&](std::size_t node) -> std::uint64_t {
    const Offset& o = offsets[node];
    if (static_cast<std::uint64_t>(o.start) + o.count > entries.size()) {
      throw std::invalid_argument("adjacency offset lies outside the compacted entries");
    }
    for (std::uint32_t i = o.start; i < o.start + o.count; ++i) check_type(entries[i].type_id);
    return compacted_places(std::span<const AdjEntry>(entries.data() + o.start, o.count));
  };
  std::vector<std::uint64_t> starts(nodes + 1, 0);
  std::atomic<bool> failed{false};
  parallel_loop(tbb::blocked_range<std::size_t>(0, nodes, 4096),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  try {
                    for (std::size_t n = r.begin(); n != r.end(); ++n) starts[n + 1] = places(n);
                  } catch (const std::invalid_argument&) {
                    failed.store(true, std::memory_order_relaxed);
                  }
                });
  // Any failure is met again in node order, so the error named is the first list's.
  if (failed.load()) {
    for (std::size_t n = 0; n < nodes; ++n) places(n);
  }
  for (std::size_t n = 0; n < nodes; ++n) starts[n + 1] += starts[n];
  const std::uint64_t total = starts[nodes];
  if (total > 0xFFFFFFFFull) {
    throw std::invalid_argument("more than 4294967295 adjacency entries in one direction");
  }
  offsets_.resize(nodes);
  entries_.resize(total);
  parallel_loop(tbb::blocked_range<std::size_t>(0, nodes, 4096),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  std::vector<AdjPair> list;
                  for (std::size_t n = r.begin(); n != r.end(); ++n) {
                    const Offset& o = offsets[n];
                    list.clear();
                    Slot slot = append_compacted(
                        std::span<const AdjEntry>(entries.data() + o.start, o.count), list);
                    std::copy(list.begin(), list.end(),
                              entries_.begin() + static_cast<std::ptrdiff_t>(starts[n]));
                    slot.start += static_cast<std::uint32_t>(starts[n]);
                    offsets_[n] = slot;
                  }
                });
}

Adjacency::Adjacency(const Adjacency& other)
    : offsets_(other.offsets_),
      entries_(other.entries_),
      overlay_(other.overlay_ ? std::make_unique<Overlay>(*other.overlay_) : nullptr),
      overlay_entries_(other.overlay_entries_),
      unused_entries_(other.unused_entries_),
      spare_entries_(other.spare_entries_),
      appended_entries_(other.appended_entries_),
      free_(other.free_) {}

Adjacency& Adjacency::operator=(const Adjacency& other) {
  if (this != &other) {
    Adjacency copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Adjacency::refuse_type(std::uint32_t type) {
  throw std::invalid_argument("relationship type id " + std::to_string(type) +
                              " exceeds the largest an adjacency list holds");
}

std::uint64_t Adjacency::compacted_places(AdjList list) {
  if (list.empty()) return 0;
  if (list.is_compacted()) {
    const std::uint32_t runs = list.runs();
    return list.size() + (runs > 1 ? runs : 0);
  }
  if (one_type(list)) return list.size();
  TypeRuns runs;
  runs.take(list);
  return list.size() + runs.types.size();
}

Adjacency::Slot Adjacency::append_compacted(AdjList list, std::vector<AdjPair>& out,
                                            std::uint32_t room) {
  Slot slot = append_exact(list, out);
  if (room > slot.count) {
    out.resize(out.size() + (room - slot.count));
    slot.room = room;
  }
  return slot;
}

Adjacency::Slot Adjacency::append_exact(AdjList list, std::vector<AdjPair>& out) {
  if (list.empty()) return Slot{static_cast<std::uint32_t>(out.size()), 0, 0, 0};
  const auto n = static_cast<std::uint32_t>(list.size());
  if (list.is_compacted()) {
    // Already grouped: the run table and the entries are copied as they stand.
    const std::uint32_t runs = list.runs();
    const auto* pairs = static_cast<const AdjPair*>(list.data());
    const std::uint32_t headers = runs > 1 ? runs : 0;
    out.insert(out.end(), pairs - headers, pairs + n);
    const AdjEntry first = list.front();
    return Slot{static_cast<std::uint32_t>(out.size() - n), n,
                runs > 1 ? (kAdjRunsBit | runs) : first.type_id, n};
  }
  if (one_type(list)) {
    const std::uint32_t type = list.front().type_id;
    const auto start = static_cast<std::uint32_t>(out.size());
    for (const AdjEntry& e : list) out.push_back(AdjPair{e.edge_id, e.neighbor_id});
    return Slot{start, n, type, n};
  }
  thread_local TypeRuns runs;
  runs.take(list);
  const std::size_t k = runs.types.size();
  for (std::size_t r = 0; r < k; ++r) out.push_back(AdjPair{runs.types[r], runs.counts[r]});
  const std::size_t start = out.size();
  out.resize(start + n);
  // Each run's next place, in the order of first appearance; within a run the list's order.
  thread_local std::vector<std::size_t> next;
  next.assign(k, start);
  for (std::size_t r = 1; r < k; ++r) next[r] = next[r - 1] + runs.counts[r - 1];
  std::size_t last = 0;
  for (const AdjEntry& e : list) {
    if (runs.types[last] != e.type_id) last = runs.index_of(e.type_id);
    out[next[last]++] = AdjPair{e.edge_id, e.neighbor_id};
  }
  return Slot{static_cast<std::uint32_t>(start), n,
              kAdjRunsBit | static_cast<std::uint32_t>(k), n};
}

OverlayList& Adjacency::ensure_overlay(std::uint64_t node) {
  if (!overlay_) open_overlay();
  bool inserted;
  OverlayList& list = overlay_->try_emplace(node, &inserted);
  if (inserted && node < offsets_.size()) {
    Slot& o = offsets_[node];
    if (o.count != 0) {
      list.assign(AdjList::compacted(entries_.data() + o.start, o.count, o.type));
      overlay_entries_ += o.count;
    }
    give_up_room(o);
  }
  return list;
}

std::uint32_t Adjacency::grown_room(std::uint32_t count) {
  const std::uint64_t least = std::uint64_t{count} + std::max<std::uint32_t>(count / 4, 4);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(room_for(least), 0xFFFFFFFFull));
}

std::size_t Adjacency::free_places() const {
  std::size_t places = 0;
  std::uint64_t size = 6;
  for (std::size_t i = 0; i < free_.size(); ++i) {
    places += free_[i].size() * size;
    size = room_for(size + 1);
  }
  return places;
}

void Adjacency::give_up_room(Slot& slot) {
  // The slot's places (its run table, entries and room) are read no more once its list moved
  // to the overlay or was hidden behind an empty one: a later fold may give them to another
  // list.
  const std::uint64_t runs = (slot.type & kAdjRunsBit) ? slot.type & ~kAdjRunsBit : 0;
  if (const auto index = room_size_index(places_of(slot))) {
    if (free_.size() <= *index) free_.resize(*index + 1);
    free_[*index].push_back(static_cast<std::uint32_t>(slot.start - runs));
  }
  if (slot.room <= slot.count) return;
  const std::uint32_t spare = slot.room - slot.count;
  spare_entries_ -= spare;
  unused_entries_ += spare;
  slot.room = slot.count;
}

std::optional<std::uint32_t> Adjacency::take_free(std::uint32_t room) {
  const auto index = room_size_index(room);
  if (!index || *index >= free_.size() || free_[*index].empty()) return std::nullopt;
  const std::uint32_t start = free_[*index].back();
  free_[*index].pop_back();
  return start;
}

void Adjacency::open_overlay() {
  overlay_ = spare_overlay_ ? std::move(spare_overlay_) : std::make_unique<Overlay>();
}

void Adjacency::reserve_overlay(std::size_t lists) {
  if (!overlay_) open_overlay();
  overlay_->reserve(overlay_->size() + lists);
}

std::optional<std::size_t> Adjacency::position(std::uint64_t node, std::uint64_t edge_id) const {
  const auto edge = static_cast<std::uint32_t>(edge_id);
  if (overlay_) {
    if (const OverlayList* list = overlay_->find(node)) return list->position(edge);
  }
  if (node >= offsets_.size()) return std::nullopt;
  // A compacted list's runs each ascend unless a list was laid down out of id order: halving
  // each run first, a scan only when that finds nothing.
  const Slot& o = offsets_[node];
  const AdjList list = AdjList::compacted(entries_.data() + o.start, o.count, o.type);
  std::size_t offset = 0;
  std::optional<std::size_t> found;
  list.for_each_run([&](std::uint32_t, const AdjList& run) {
    if (found) return;
    const auto* pairs = static_cast<const AdjPair*>(run.data());
    std::size_t lo = 0;
    std::size_t hi = run.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (pairs[mid].first == edge) {
        found = offset + mid;
        return;
      }
      if (pairs[mid].first < edge) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    offset += run.size();
  });
  if (found) return found;
  std::size_t i = 0;
  for (const AdjEntry& e : list) {
    if (e.edge_id == edge) return i;
    ++i;
  }
  return std::nullopt;
}

std::optional<AdjEntry> Adjacency::find_entry(std::uint64_t node, std::uint64_t edge_id) const {
  if (overlay_) {
    if (const OverlayList* list = overlay_->find(node)) {
      return list->find(static_cast<std::uint32_t>(edge_id));
    }
  }
  const std::optional<std::size_t> at = position(node, edge_id);
  if (!at) return std::nullopt;
  return slice(node)[*at];
}

void Adjacency::remove_edge(std::uint64_t node, std::uint64_t edge_id) {
  const auto edge = static_cast<std::uint32_t>(edge_id);
  if (node < offsets_.size() && (!overlay_ || !overlay_->contains(node))) {
    // The last entry of a compacted list goes in place (undoing creations removes the newest
    // first); its place becomes spare room. A relationship has one entry in a list.
    Slot& slot = offsets_[node];
    AdjPair* const at = entries_.data() + slot.start;
    if (slot.count != 0 && at[slot.count - 1].first == edge) {
      if (!(slot.type & kAdjRunsBit)) {
        --slot.count;
        ++spare_entries_;
        return;
      }
      AdjPair& last = at[-1];
      if (last.second > 1) {
        --last.second;
        --slot.count;
        ++spare_entries_;
        return;
      }
    }
  }
  OverlayList& list = ensure_overlay(node);
  const bool had_marks = list.has_erased_places();
  overlay_entries_ -= list.erase_edge(edge);
  if (!had_marks && list.has_erased_places()) {
    // A store without a writer that finishes (no settle) drops the nodes whose lists readers
    // settled, so the record stays in proportion to the overlay.
    if (marked_.size() >= 2 * overlay_->size() + 64) {
      std::sort(marked_.begin(), marked_.end());
      marked_.erase(std::unique(marked_.begin(), marked_.end()), marked_.end());
      std::erase_if(marked_, [&](std::uint64_t n) {
        const OverlayList* l = overlay_->find(n);
        return l == nullptr || !l->has_erased_places();
      });
    }
    marked_.push_back(node);
  }
}

void Adjacency::settle() {
  for (const std::uint64_t node : marked_) {
    if (!overlay_) break;
    if (const OverlayList* list = overlay_->find(node)) list->view();
  }
  marked_.clear();
}

void Adjacency::clear_node(std::uint64_t node) {
  if (node < offsets_.size() && offsets_[node].count != 0) {
    if (!overlay_) open_overlay();
    bool inserted;
    OverlayList& list = overlay_->try_emplace(node, &inserted);
    if (inserted) give_up_room(offsets_[node]);
    overlay_entries_ -= list.size();
    list.clear();
  } else if (overlay_) {
    if (const OverlayList* list = overlay_->find(node)) {
      overlay_entries_ -= list->size();
      overlay_->erase(node);
    }
  }
}

void Adjacency::compact_lists(bool keep_room) {
  // Without an overlay the arrays are dense in node order already, unless folds left unused
  // entries or appended lists, or lists keep spare room that is not wanted.
  if (!overlay_ && unused_entries_ == 0 && appended_entries_ == 0 &&
      (keep_room || spare_entries_ == 0)) {
    return;
  }
  std::size_t nodes = offsets_.size();
  const auto room_of = [&](std::uint64_t node, std::uint32_t count) -> std::uint32_t {
    if (!keep_room || count == 0) return 0;
    if (overlay_ && overlay_->contains(node)) return had_slice(offsets_, node) ? grown_room(count) : 0;
    return node < offsets_.size() ? offsets_[node].room : 0;
  };
  std::uint64_t total = 0;
  if (overlay_) {
    for (const auto& [node, list] : *overlay_) {
      nodes = std::max<std::size_t>(nodes, node + 1);
      const AdjList view = list.view();
      const std::uint64_t room = room_of(node, static_cast<std::uint32_t>(view.size()));
      total += compacted_places(view) + (room > view.size() ? room - view.size() : 0);
    }
  }
  for (std::size_t node = 0; node < offsets_.size(); ++node) {
    if (!overlay_ || !overlay_->contains(node)) {
      const Slot& s = offsets_[node];
      total += keep_room ? places_of(s) : places_of(s) - spare_of(s);
    }
  }
  if (total > 0xFFFFFFFFull) return;
  std::vector<Slot> offsets(nodes);
  std::vector<AdjPair> entries;
  // Kept room means appends go on (a load's compaction): a quarter more of capacity, taken only
  // as folds fill it, spares the next fold a copy of the whole array to grow it.
  entries.reserve(keep_room ? std::min<std::uint64_t>(total + total / 4, 0xFFFFFFFFull) : total);
  std::uint64_t spare = 0;
  for (std::size_t node = 0; node < nodes; ++node) {
    const AdjList view = slice(node);
    offsets[node] =
        append_compacted(view, entries, room_of(node, static_cast<std::uint32_t>(view.size())));
    spare += spare_of(offsets[node]);
  }
  offsets_ = std::move(offsets);
  entries_ = std::move(entries);
  overlay_.reset();
  spare_overlay_.reset();
  overlay_entries_ = 0;
  unused_entries_ = 0;
  spare_entries_ = spare;
  appended_entries_ = 0;
  free_.clear();
}

void Adjacency::fold_overlay() {
  Adjacency none;
  fold_overlays(*this, none);
}

void Adjacency::fold_overlays(Adjacency& outgoing, Adjacency& incoming) {
  // Both directions fold in one pass over their lists in the order of the lists' places in
  // memory, each list's buffer given back as soon as it is copied: the pages the lists filled
  // empty one after another while the compacted arrays fill, so a large fold (a load's commit)
  // needs little more memory than the lists already take.
  Adjacency* const sides[2] = {&outgoing, &incoming};
  std::uint64_t unused_after[2] = {0, 0};
  std::uint64_t spare_after[2] = {0, 0};
  bool folds[2] = {false, false};
  std::size_t lists_total = 0;
  for (int i = 0; i < 2; ++i) {
    Adjacency& side = *sides[i];
    if (!side.overlay_) continue;
    std::uint64_t added = 0;
    std::uint64_t added_spare = 0;
    std::uint64_t replaced = 0;
    std::uint64_t replaced_spare = 0;
    std::uint64_t reused = 0;  // freed places the lists will take
    std::uint64_t reused_spare = 0;  // the room those lists keep in them
    std::uint64_t nodes = side.offsets_.size();
    // How many freed places of each room size the lists take (in the order placed below, which
    // does not matter: any list that needs a size takes one while some are left).
    std::vector<std::size_t> taken(side.free_.size(), 0);
    for (const auto& [node, list] : *side.overlay_) {
      const AdjList view = list.view();
      const std::uint64_t places = compacted_places(view);
      if (node < side.offsets_.size()) {
        const Slot& old = side.offsets_[node];
        replaced += places_of(old);
        replaced_spare += spare_of(old);
        const auto n = static_cast<std::uint32_t>(view.size());
        if (old.count != 0 && n != 0) {
          const std::uint32_t room = grown_room(n);
          added_spare += room - n;
          const auto index = reusable_room(view, room);
          if (index && *index < taken.size() && taken[*index] < side.free_[*index].size()) {
            ++taken[*index];
            reused += room;
            reused_spare += room - n;
            continue;
          }
        }
      }
      added += places;
      nodes = std::max<std::uint64_t>(nodes, node + 1);
    }
    const std::uint64_t total = side.entries_.size() + added + added_spare - reused_spare;
    const std::uint64_t unused = side.unused_entries_ + replaced - reused;
    const std::uint64_t spare = side.spare_entries_ - replaced_spare + added_spare;
    if (total > 0xFFFFFFFFull || kUnusedShare * unused > total - unused - spare) {
      side.compact_lists(true);
      continue;
    }
    folds[i] = true;
    unused_after[i] = unused;
    spare_after[i] = spare;
    lists_total += side.overlay_->size();
    if (nodes > side.offsets_.size()) {
      if (nodes > side.offsets_.capacity()) {
        side.offsets_.reserve(
            std::max<std::size_t>(nodes, side.offsets_.capacity() + side.offsets_.capacity() / 2));
      }
      side.offsets_.resize(nodes);
    }
    if (total > side.entries_.capacity()) {
      // Twice the capacity: each growth copies the whole array, and places past the end are not
      // resident until folds fill them.
      side.entries_.reserve(std::max<std::size_t>(
          total, std::min<std::uint64_t>(2 * side.entries_.capacity(), 0xFFFFFFFFull)));
    }
  }
  // Places the lists took, appended or freed ones: all lie out of node order.
  std::uint64_t appended_place[2] = {0, 0};
  using Entry = std::pair<std::uint64_t, OverlayList>;
  // Each list's table entry with its direction in the low bit.
  std::vector<std::uintptr_t> lists;
  lists.reserve(lists_total);
  for (int i = 0; i < 2; ++i) {
    if (!folds[i]) continue;
    for (Entry& entry : *sides[i]->overlay_) {
      lists.push_back(reinterpret_cast<std::uintptr_t>(&entry) | static_cast<std::uintptr_t>(i));
    }
  }
  const auto entry_of = [](std::uintptr_t tagged) {
    return reinterpret_cast<Entry*>(tagged & ~std::uintptr_t{1});
  };
  std::sort(lists.begin(), lists.end(), [&](std::uintptr_t a, std::uintptr_t b) {
    return std::less<const void*>()(entry_of(a)->second.view().data(),
                                    entry_of(b)->second.view().data());
  });
  for (const std::uintptr_t tagged : lists) {
    Entry& entry = *entry_of(tagged);
    Adjacency& side = *sides[tagged & 1];
    Slot& slot = side.offsets_[entry.first];
    const AdjList view = entry.second.view();
    const auto n = static_cast<std::uint32_t>(view.size());
    const std::uint32_t room = slot.count != 0 && n != 0 ? grown_room(n) : 0;
    std::optional<std::uint32_t> place;
    if (room != 0 && reusable_room(view, room)) place = side.take_free(room);
    if (place) {
      std::memcpy(side.entries_.data() + *place, view.data(), std::size_t{n} * sizeof(AdjPair));
      slot = Slot{*place, n, view.front().type_id, room};
      appended_place[tagged & 1] += room;
    } else {
      slot = append_compacted(view, side.entries_, room);
      appended_place[tagged & 1] += places_of(slot);
    }
    entry.second.clear();
  }
  lists = {};
  for (int i = 0; i < 2; ++i) {
    if (!folds[i]) continue;
    Adjacency& side = *sides[i];
    retire(side.overlay_, side.spare_overlay_, side.entries_.size() * sizeof(AdjPair));
    side.overlay_entries_ = 0;
    side.unused_entries_ = unused_after[i];
    side.spare_entries_ = spare_after[i];
    side.appended_entries_ += appended_place[i];
  }
}

bool Adjacency::worth_tidying() const {
  // A place can count twice (a list appended by a fold, moved again by a later one): no matter,
  // the share only says when a new layout pays.
  const std::uint64_t loose =
      std::uint64_t{unused_entries_} + spare_entries_ + appended_entries_;
  return loose != 0 && kTidyShare * loose > entries_.size();
}

std::size_t Adjacency::heap_bytes() const {
  std::size_t bytes = offsets_.capacity() * sizeof(Slot) + entries_.capacity() * sizeof(AdjPair) +
                      marked_.capacity() * sizeof(std::uint64_t);
  for (const std::vector<std::uint32_t>& starts : free_) bytes += starts.capacity() * sizeof(std::uint32_t);
  if (spare_overlay_) bytes += spare_overlay_->heap_bytes();
  if (overlay_) {
    bytes += overlay_->heap_bytes();
    for (const auto& [node, list] : *overlay_) bytes += list.heap_bytes();
  }
  return bytes;
}

}  // namespace lumivale::core
