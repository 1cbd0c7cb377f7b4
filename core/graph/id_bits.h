// Sets of ids as one bit per id, in pages of 16,384 ids allocated where members live. Store ids
// are dense counters, so a label's members, a relationship type's members or the ids a
// transaction touched cost a bit each instead of a hash slot (8 to 16 bytes); sparse ids cost a
// page per occupied range. Iteration is ascending.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace lumivale::core {

namespace id_bits_detail {
struct NoPayload {};
}  // namespace id_bits_detail

// The paged bits, each page optionally carrying a payload (such as a value per id) that lives
// and dies with the page.
template <class Payload>
class PagedIdBits {
 public:
  static constexpr unsigned kPageBits = 14;
  static constexpr std::uint64_t kPageIds = std::uint64_t{1} << kPageBits;
  static constexpr std::uint64_t kEnd = ~std::uint64_t{0};

  PagedIdBits() = default;
  PagedIdBits(const PagedIdBits& other) : size_(other.size_) {
    pages_.resize(other.pages_.size());
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (other.pages_[i]) pages_[i] = std::make_unique<Page>(*other.pages_[i]);
    }
  }
  PagedIdBits& operator=(const PagedIdBits& other) {
    if (this != &other) {
      PagedIdBits copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  PagedIdBits(PagedIdBits&& other) noexcept
      : pages_(std::exchange(other.pages_, {})), size_(std::exchange(other.size_, 0)) {}
  PagedIdBits& operator=(PagedIdBits&& other) noexcept {
    pages_ = std::exchange(other.pages_, {});
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // True when the id was new.
  bool insert(std::uint64_t id) { return insert_with_payload(id).first; }
  // Inserts the id (true when new) and hands out its page's payload.
  std::pair<bool, Payload*> insert_with_payload(std::uint64_t id) {
    const std::uint64_t p = id >> kPageBits;
    if (p >= pages_.size()) pages_.resize(p + 1);
    std::unique_ptr<Page>& page = pages_[p];
    if (!page) page = std::make_unique<Page>();
    std::uint64_t& word = page->words[(id & (kPageIds - 1)) >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (id & 63);
    if (word & bit) return {false, &page->payload};
    word |= bit;
    ++page->count;
    ++size_;
    return {true, &page->payload};
  }
  // True when the id was a member; a page left empty is given back.
  bool erase(std::uint64_t id) {
    const std::uint64_t p = id >> kPageBits;
    if (p >= pages_.size() || !pages_[p]) return false;
    Page& page = *pages_[p];
    std::uint64_t& word = page.words[(id & (kPageIds - 1)) >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (id & 63);
    if (!(word & bit)) return false;
    word &= ~bit;
    --size_;
    if (--page.count == 0) {
      pages_[p].reset();
      while (!pages_.empty() && !pages_.back()) pages_.pop_back();
      if (pages_.empty()) std::vector<std::unique_ptr<Page>>().swap(pages_);
    }
    return true;
  }
  bool contains(std::uint64_t id) const { return payload_of(id) != nullptr; }
  // The payload of a member's page; nullptr when the id is not a member.
  const Payload* payload_of(std::uint64_t id) const {
    const std::uint64_t p = id >> kPageBits;
    if (p >= pages_.size() || !pages_[p]) return nullptr;
    const Page& page = *pages_[p];
    const std::uint64_t slot = id & (kPageIds - 1);
    return (page.words[slot >> 6] >> (slot & 63)) & 1 ? &page.payload : nullptr;
  }
  // The payload of the page where the id would live, member or not; nullptr without a page.
  const Payload* page_payload(std::uint64_t id) const {
    const std::uint64_t p = id >> kPageBits;
    return p < pages_.size() && pages_[p] ? &pages_[p]->payload : nullptr;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    std::vector<std::unique_ptr<Page>>().swap(pages_);
    size_ = 0;
  }
  // The smallest member at or above `from` and below `below`, kEnd when none. Only the pages
  // before `below` are looked at: a walk range by range never scans the pages past its range.
  std::uint64_t next_from(std::uint64_t from, std::uint64_t below = kEnd) const {
    std::uint64_t p = from >> kPageBits;
    std::size_t w = (from & (kPageIds - 1)) >> 6;
    std::uint64_t mask = ~std::uint64_t{0} << (from & 63);
    const std::uint64_t pages_below = (below >> kPageBits) + ((below & (kPageIds - 1)) != 0);
    const std::uint64_t last = std::min<std::uint64_t>(pages_.size(), pages_below);
    for (; p < last; ++p, w = 0, mask = ~std::uint64_t{0}) {
      const Page* page = pages_[p].get();
      if (page == nullptr) continue;
      for (; w < kWords; ++w, mask = ~std::uint64_t{0}) {
        const std::uint64_t bits = page->words[w] & mask;
        if (bits != 0) {
          const std::uint64_t id =
              (p << kPageBits) | (w << 6) | static_cast<std::uint64_t>(std::countr_zero(bits));
          return id < below ? id : kEnd;
        }
      }
    }
    return kEnd;
  }
  // Every member is below this.
  std::uint64_t id_end() const { return static_cast<std::uint64_t>(pages_.size()) << kPageBits; }
  // Appends every member to `out` in ascending order, a word of the bit pages at a time.
  void append_to(std::vector<std::uint64_t>& out) const {
    const std::size_t at = out.size();
    out.resize(at + size_);
    std::uint64_t* to = out.data() + at;
    for (std::size_t p = 0; p < pages_.size(); ++p) to = write_page(p, to);
  }
  // The pages a large set is copied out by, in parts: every member lies in one of pages 0 to
  // page_slots() - 1, page p holding the ids from p * kPageIds on.
  std::size_t page_slots() const { return pages_.size(); }
  // How many members page `p` holds.
  std::size_t page_members(std::size_t p) const { return pages_[p] ? pages_[p]->count : 0; }
  // Writes the members of page `p` in ascending order from `out` on; the end of what it wrote.
  std::uint64_t* write_page(std::size_t p, std::uint64_t* out) const {
    const Page* page = pages_[p].get();
    if (page == nullptr) return out;
    for (std::uint64_t w = 0; w < kWords; ++w) {
      for (std::uint64_t bits = page->words[w]; bits != 0; bits &= bits - 1) {
        *out++ = (std::uint64_t{p} << kPageBits) | (w << 6) |
                 static_cast<std::uint64_t>(std::countr_zero(bits));
      }
    }
    return out;
  }
  // Moves page `p` of `other`, with its members and payload, into this set, which must have no
  // page `p`; `other` is left without it.
  void take_page(PagedIdBits& other, std::size_t p) {
    if (p >= other.pages_.size() || !other.pages_[p]) return;
    if (p >= pages_.size()) pages_.resize(p + 1);
    const std::size_t members = other.pages_[p]->count;
    pages_[p] = std::move(other.pages_[p]);
    size_ += members;
    other.size_ -= members;
  }
  bool has_page(std::size_t p) const { return p < pages_.size() && pages_[p] != nullptr; }
  std::size_t heap_bytes() const {
    std::size_t bytes = pages_.capacity() * sizeof(std::unique_ptr<Page>);
    for (const auto& page : pages_) {
      if (!page) continue;
      bytes += sizeof(Page);
      if constexpr (requires(const Payload& p) { p.heap_bytes(); }) {
        bytes += page->payload.heap_bytes();
      }
    }
    return bytes;
  }

 private:
  static constexpr std::size_t kWords = kPageIds / 64;
  struct Page {
    std::uint32_t count = 0;
    std::uint64_t words[kWords] = {};
    Payload payload{};
  };

  std::vector<std::unique_ptr<Page>> pages_;
  std::size_t size_ = 0;
};

// A set of ids; same interface as IdSet.
class IdBits : public PagedIdBits<id_bits_detail::NoPayload> {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::uint64_t;
    using pointer = void;
    using reference = std::uint64_t;
    const_iterator() = default;
    const_iterator(const IdBits* set, std::uint64_t from) : set_(set), id_(set->next_from(from)) {}
    std::uint64_t operator*() const { return id_; }
    const_iterator& operator++() {
      id_ = set_->next_from(id_ + 1);
      return *this;
    }
    bool operator==(const const_iterator& o) const { return id_ == o.id_; }

   private:
    const IdBits* set_ = nullptr;
    std::uint64_t id_ = kEnd;
  };
  using iterator = const_iterator;
  using value_type = std::uint64_t;

  IdBits() = default;
  IdBits(std::initializer_list<std::uint64_t> ids) {
    for (std::uint64_t id : ids) insert(id);
  }

  // Nothing to reserve: pages come with their first member.
  void reserve(std::size_t) {}
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(); }

  friend bool operator==(const IdBits& a, const IdBits& b) {
    if (a.size() != b.size()) return false;
    for (std::uint64_t id : a) {
      if (!b.contains(id)) return false;
    }
    return true;
  }
};

}  // namespace lumivale::core
