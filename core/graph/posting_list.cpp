#include "core/graph/posting_list.h"

#include <algorithm>

namespace lumivale::core {

PostingList::PostingList(std::initializer_list<std::uint64_t> ids) {
  for (std::uint64_t id : ids) push_back(id);
}

PostingList::PostingList(const PostingList& other)
    : ids_(other.ids_),
      places_(other.places_ ? std::make_unique<Places>(*other.places_) : nullptr) {}

PostingList& PostingList::operator=(const PostingList& other) {
  if (this != &other) {
    ids_ = other.ids_;
    places_ = other.places_ ? std::make_unique<Places>(*other.places_) : nullptr;
  }
  return *this;
}

PostingList::~PostingList() = default;

void PostingList::build_places() {
  auto places = std::make_unique<Places>();
  places->at.reserve(ids_.size() * 2);
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] == kHole) continue;
    if (!places->at.insert_or_assign(ids_[i], static_cast<std::uint32_t>(i))) {
      places->repeats = true;
    }
  }
  places_ = std::move(places);
}

void PostingList::push_back(std::uint64_t id) {
  if (places_ && ids_.size() >= 0xFFFFFFFFu) compact();
  ids_.push_back(id);
  if (places_ && !places_->at.insert_or_assign(id, static_cast<std::uint32_t>(ids_.size() - 1))) {
    places_->repeats = true;
  }
}

void PostingList::compact() {
  ids_.erase(std::remove(ids_.begin(), ids_.end(), kHole), ids_.end());
  if (ids_.size() < kPlacesFrom / 2) {
    places_.reset();
    ids_.shrink_to_fit();
    return;
  }
  build_places();
}

std::size_t PostingList::remove(std::uint64_t id) {
  // The table is made on the first removal from a long list, so filling an index costs nothing
  // extra.
  if (!places_ && ids_.size() >= kPlacesFrom) build_places();
  if (!places_) {
    const auto kept = std::remove(ids_.begin(), ids_.end(), id);
    const auto removed = static_cast<std::size_t>(ids_.end() - kept);
    ids_.erase(kept, ids_.end());
    return removed;
  }
  std::size_t removed = 0;
  if (places_->repeats) {
    for (std::uint64_t& slot : ids_) {
      if (slot == id) {
        slot = kHole;
        ++removed;
      }
    }
  } else if (const std::uint32_t* at = places_->at.find(id)) {
    ids_[*at] = kHole;
    removed = 1;
  }
  if (removed == 0) return 0;
  places_->at.erase(id);
  places_->holes += removed;
  // Removals from the end (a rollback undoes the newest first) leave no holes behind.
  while (!ids_.empty() && ids_.back() == kHole) {
    ids_.pop_back();
    --places_->holes;
  }
  if (places_->holes * 2 > ids_.size() || ids_.size() < kPlacesFrom / 2) compact();
  return removed;
}

std::size_t PostingList::heap_bytes() const {
  std::size_t bytes = ids_.capacity() > ids_.static_capacity
                          ? ids_.capacity() * sizeof(std::uint64_t)
                          : 0;
  if (places_) bytes += sizeof(Places) + places_->at.heap_bytes();
  return bytes;
}

}  // namespace lumivale::core
