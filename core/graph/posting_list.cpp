#include "core/graph/posting_list.h"

#include <algorithm>

namespace lumivale::core {

PostingList::PostingList(std::initializer_list<std::uint64_t> ids) {
  for (std::uint64_t id : ids) push_back(id);
}

PostingList::PostingList(const PostingList& other) : one_(other.one_) {
  if (!other.heap_) return;
  heap_ = std::make_unique<Heap>();
  heap_->ids = other.heap_->ids;
  heap_->ascending = other.heap_->ascending;
  if (other.heap_->places) heap_->places = std::make_unique<Places>(*other.heap_->places);
}

PostingList& PostingList::operator=(const PostingList& other) {
  if (this != &other) *this = PostingList(other);
  return *this;
}

PostingList::~PostingList() = default;

void PostingList::build_places() {
  const Storage& ids = heap_->ids;
  auto places = std::make_unique<Places>();
  places->at.reserve(ids.size() * 2);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == kHole) continue;
    if (!places->at.insert_or_assign(ids[i], static_cast<std::uint32_t>(i))) {
      places->repeats = true;
    }
  }
  heap_->places = std::move(places);
}

void PostingList::push_back(std::uint64_t id) {
  if (!heap_) {
    if (one_ == kHole) {
      one_ = id;
      return;
    }
    heap_ = std::make_unique<Heap>();
    heap_->ids.reserve(2);
    heap_->ids.push_back(std::exchange(one_, kHole));
  }
  Storage& ids = heap_->ids;
  std::unique_ptr<Places>& places = heap_->places;
  if (places && ids.size() >= 0xFFFFFFFFu) compact();
  // Removals take trailing holes off at once, so the last slot holds the last id filed.
  heap_->ascending = heap_->ascending && (ids.empty() || ids.back() < id);
  ids.push_back(id);
  if (places && !places->at.insert_or_assign(id, static_cast<std::uint32_t>(ids.size() - 1))) {
    places->repeats = true;
  }
}

void PostingList::compact() {
  Storage& ids = heap_->ids;
  ids.erase(std::remove(ids.begin(), ids.end(), kHole), ids.end());
  if (ids.size() < kPlacesFrom / 2) {
    heap_->places.reset();
    if (ids.size() <= 1) {
      one_ = ids.empty() ? kHole : ids.front();
      heap_.reset();
      return;
    }
    ids.shrink_to_fit();
    return;
  }
  build_places();
}

std::size_t PostingList::remove(std::uint64_t id) {
  if (!heap_) {
    if (one_ != id) return 0;
    one_ = kHole;
    return 1;
  }
  Storage& ids = heap_->ids;
  // The table is made on the first removal from a long list, so filling an index costs nothing
  // extra.
  if (!heap_->places && ids.size() >= kPlacesFrom) build_places();
  Places* places = heap_->places.get();
  if (places == nullptr) {
    const auto kept = std::remove(ids.begin(), ids.end(), id);
    const auto removed = static_cast<std::size_t>(ids.end() - kept);
    ids.erase(kept, ids.end());
    if (ids.size() <= 1) {
      one_ = ids.empty() ? kHole : ids.front();
      heap_.reset();
    }
    return removed;
  }
  std::size_t removed = 0;
  if (places->repeats) {
    for (std::uint64_t& slot : ids) {
      if (slot == id) {
        slot = kHole;
        ++removed;
      }
    }
  } else if (const std::uint32_t* at = places->at.find(id)) {
    ids[*at] = kHole;
    removed = 1;
  }
  if (removed == 0) return 0;
  places->at.erase(id);
  places->holes += removed;
  // Removals from the end (a rollback undoes the newest first) leave no holes behind.
  while (!ids.empty() && ids.back() == kHole) {
    ids.pop_back();
    --places->holes;
  }
  if (places->holes * 2 > ids.size() || ids.size() < kPlacesFrom / 2) compact();
  return removed;
}

std::uint64_t PostingList::min_id() const {
  if (!heap_ || heap_->ascending) return front();
  return *std::min_element(begin(), end());
}

std::size_t PostingList::heap_bytes() const {
  if (!heap_) return 0;
  std::size_t bytes = sizeof(Heap) + heap_->ids.capacity() * sizeof(std::uint64_t);
  if (heap_->places) bytes += sizeof(Places) + heap_->places->at.heap_bytes();
  return bytes;
}

}  // namespace lumivale::core
