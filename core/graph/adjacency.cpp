// Copy-on-write changes of one direction's adjacency lists.
#include "core/graph/adjacency.h"

#include <algorithm>
#include <stdexcept>

namespace lumivale::core {

Adjacency::Adjacency(std::vector<Offset> offsets, std::vector<AdjEntry> entries)
    : offsets_(std::move(offsets)), entries_(std::move(entries)) {
  for (const Offset& o : offsets_) {
    if (static_cast<std::uint64_t>(o.start) + o.count > entries_.size()) {
      throw std::invalid_argument("adjacency offset lies outside the compacted entries");
    }
  }
}

Adjacency::Adjacency(const Adjacency& other)
    : offsets_(other.offsets_),
      entries_(other.entries_),
      overlay_(other.overlay_ ? std::make_unique<Overlay>(*other.overlay_) : nullptr),
      overlay_entries_(other.overlay_entries_),
      unused_entries_(other.unused_entries_) {}

Adjacency& Adjacency::operator=(const Adjacency& other) {
  if (this != &other) {
    Adjacency copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::vector<AdjEntry>& Adjacency::ensure_overlay(std::uint64_t node) {
  if (!overlay_) open_overlay();
  bool inserted;
  std::vector<AdjEntry>& list = overlay_->try_emplace(node, &inserted);
  if (inserted) {
    const Offset o = node < offsets_.size() ? offsets_[node] : Offset{};
    // Room for a few entries up front saves the first reallocations of a growing list.
    list.reserve(std::max<std::size_t>(o.count + 1, 2));
    list.assign(entries_.begin() + o.start, entries_.begin() + o.start + o.count);
    overlay_entries_ += o.count;
  }
  return list;
}

void Adjacency::open_overlay() {
  overlay_ = spare_overlay_ ? std::move(spare_overlay_) : std::make_unique<Overlay>();
}

void Adjacency::reserve_overlay(std::size_t lists) {
  if (!overlay_) open_overlay();
  overlay_->reserve(overlay_->size() + lists);
}

void Adjacency::remove_edge(std::uint64_t node, std::uint64_t edge_id) {
  std::vector<AdjEntry>& list = ensure_overlay(node);
  const auto id = static_cast<std::uint32_t>(edge_id);
  overlay_entries_ -= std::erase_if(list, [id](const AdjEntry& e) { return e.edge_id == id; });
}

void Adjacency::clear_node(std::uint64_t node) {
  if (node < offsets_.size() && offsets_[node].count != 0) {
    if (!overlay_) open_overlay();
    std::vector<AdjEntry>& list = (*overlay_)[node];
    overlay_entries_ -= list.size();
    list.clear();
    list.shrink_to_fit();
  } else if (overlay_) {
    if (const std::vector<AdjEntry>* list = overlay_->find(node)) {
      overlay_entries_ -= list->size();
      overlay_->erase(node);
    }
  }
}

void Adjacency::compact() {
  // Without an overlay the arrays are dense already, unless folds left unused entries.
  if (!overlay_ && unused_entries_ == 0) return;
  std::size_t nodes = offsets_.size();
  std::uint64_t total = 0;
  if (overlay_) {
    for (const auto& [node, list] : *overlay_) {
      nodes = std::max<std::size_t>(nodes, node + 1);
      total += list.size();
    }
  }
  for (std::size_t node = 0; node < offsets_.size(); ++node) {
    if (!overlay_ || !overlay_->contains(node)) total += offsets_[node].count;
  }
  if (total > 0xFFFFFFFFull) return;
  std::vector<Offset> offsets(nodes);
  std::vector<AdjEntry> entries;
  entries.reserve(total);
  for (std::size_t node = 0; node < nodes; ++node) {
    const std::span<const AdjEntry> list = slice(node);
    offsets[node] = {static_cast<std::uint32_t>(entries.size()),
                     static_cast<std::uint32_t>(list.size())};
    entries.insert(entries.end(), list.begin(), list.end());
  }
  offsets_ = std::move(offsets);
  entries_ = std::move(entries);
  overlay_.reset();
  spare_overlay_.reset();
  overlay_entries_ = 0;
  unused_entries_ = 0;
}

void Adjacency::fold_overlay() {
  if (!overlay_) return;
  std::vector<std::pair<std::uint64_t, const std::vector<AdjEntry>*>> lists;
  lists.reserve(overlay_->size());
  std::uint64_t added = 0;
  std::uint64_t replaced = 0;
  for (const auto& [node, list] : *overlay_) {
    lists.emplace_back(node, &list);
    added += list.size();
    if (node < offsets_.size()) replaced += offsets_[node].count;
  }
  const std::uint64_t total = entries_.size() + added;
  const std::uint64_t unused = unused_entries_ + replaced;
  if (total > 0xFFFFFFFFull || unused * 2 > total) {
    compact();
    return;
  }
  std::uint64_t nodes = offsets_.size();
  for (const auto& [node, list] : lists) nodes = std::max<std::uint64_t>(nodes, node + 1);
  if (nodes > offsets_.size()) {
    if (nodes > offsets_.capacity()) {
      offsets_.reserve(std::max<std::size_t>(nodes, offsets_.capacity() + offsets_.capacity() / 2));
    }
    offsets_.resize(nodes);
  }
  if (total > entries_.capacity()) {
    entries_.reserve(std::max<std::size_t>(total, entries_.capacity() + entries_.capacity() / 2));
  }
  for (const auto& [node, list] : lists) {
    offsets_[node] = {static_cast<std::uint32_t>(entries_.size()),
                      static_cast<std::uint32_t>(list->size())};
    entries_.insert(entries_.end(), list->begin(), list->end());
  }
  // The next changes fill the same table again instead of growing a new one from nothing.
  overlay_->clear_keeping_room();
  spare_overlay_ = std::move(overlay_);
  overlay_entries_ = 0;
  unused_entries_ = unused;
}

std::size_t Adjacency::heap_bytes() const {
  std::size_t bytes = offsets_.capacity() * sizeof(Offset) + entries_.capacity() * sizeof(AdjEntry);
  if (spare_overlay_) bytes += spare_overlay_->heap_bytes();
  if (overlay_) {
    bytes += overlay_->heap_bytes();
    for (const auto& [node, list] : *overlay_) bytes += list.capacity() * sizeof(AdjEntry);
  }
  return bytes;
}

}  // namespace lumivale::core
