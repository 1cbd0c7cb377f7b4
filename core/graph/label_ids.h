// LabelIds: a node's label ids in the order they were added, in 16 bytes. Two ids live inline
// (most nodes carry one or two labels); a longer list moves to the heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace lumivale::core {

class LabelIds {
 public:
  using value_type = std::uint32_t;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::uint32_t&;
  using const_reference = const std::uint32_t&;
  using pointer = std::uint32_t*;
  using const_pointer = const std::uint32_t*;
  using iterator = std::uint32_t*;
  using const_iterator = const std::uint32_t*;

  static constexpr std::size_t static_capacity = 2;

  LabelIds() = default;
  LabelIds(std::initializer_list<std::uint32_t> ids) { assign(ids.begin(), ids.end()); }
  template <class It>
    requires(!std::is_integral_v<It>)
  LabelIds(It first, It last) {
    assign(first, last);
  }
  LabelIds(const LabelIds& other) { assign(other.begin(), other.end()); }
  LabelIds(LabelIds&& other) noexcept
      : store_(other.store_), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = 0;
    other.capacity_ = static_capacity;
  }
  LabelIds& operator=(const LabelIds& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  LabelIds& operator=(LabelIds&& other) noexcept {
    if (this != &other) {
      release();
      store_ = other.store_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.size_ = 0;
      other.capacity_ = static_capacity;
    }
    return *this;
  }
  LabelIds& operator=(std::initializer_list<std::uint32_t> ids) {
    assign(ids.begin(), ids.end());
    return *this;
  }
  ~LabelIds() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  std::uint32_t* data() { return on_heap() ? store_.heap : store_.inline_ids; }
  const std::uint32_t* data() const { return on_heap() ? store_.heap : store_.inline_ids; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  std::uint32_t& operator[](std::size_t i) { return data()[i]; }
  std::uint32_t operator[](std::size_t i) const { return data()[i]; }
  std::uint32_t& front() { return data()[0]; }
  std::uint32_t front() const { return data()[0]; }
  std::uint32_t& back() { return data()[size_ - 1]; }
  std::uint32_t back() const { return data()[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n > capacity_) grow_to(n);
  }
  void clear() { size_ = 0; }
  void push_back(std::uint32_t id) {
    if (size_ == capacity_) grow_to(std::size_t{capacity_} * 2);
    data()[size_++] = id;
  }
  std::uint32_t& emplace_back(std::uint32_t id) {
    push_back(id);
    return back();
  }
  void pop_back() { --size_; }
  void resize(std::size_t n, std::uint32_t fill = 0) {
    reserve(n);
    for (std::size_t i = size_; i < n; ++i) data()[i] = fill;
    size_ = static_cast<std::uint32_t>(n);
  }
  template <class It>
    requires(!std::is_integral_v<It>)
  void assign(It first, It last) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    size_ = 0;
    reserve(n);
    std::copy(first, last, data());
    size_ = static_cast<std::uint32_t>(n);
  }
  void assign(std::size_t n, std::uint32_t id) {
    size_ = 0;
    resize(n, id);
  }
  iterator insert(const_iterator pos, std::uint32_t id) {
    const std::size_t at = static_cast<std::size_t>(pos - begin());
    push_back(id);
    std::rotate(begin() + at, end() - 1, end());
    return begin() + at;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const std::size_t at = static_cast<std::size_t>(first - begin());
    const std::size_t n = static_cast<std::size_t>(last - first);
    std::copy(begin() + at + n, end(), begin() + at);
    size_ -= static_cast<std::uint32_t>(n);
    return begin() + at;
  }

  friend bool operator==(const LabelIds& a, const LabelIds& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool on_heap() const { return capacity_ > static_capacity; }
  void release() {
    if (on_heap()) ::operator delete(store_.heap);
    capacity_ = static_capacity;
    size_ = 0;
  }
  void grow_to(std::size_t n) {
    if (n > 0xFFFFFFFFu) throw std::length_error("label list too long");
    auto* fresh = static_cast<std::uint32_t*>(::operator new(n * sizeof(std::uint32_t)));
    if (size_ > 0) std::memcpy(fresh, data(), size_ * sizeof(std::uint32_t));
    if (on_heap()) ::operator delete(store_.heap);
    store_.heap = fresh;
    capacity_ = static_cast<std::uint32_t>(n);
  }

  union Store {
    std::uint32_t inline_ids[static_capacity];
    std::uint32_t* heap;
  } store_{};
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = static_capacity;
};

static_assert(sizeof(LabelIds) == 16);

}  // namespace lumivale::core
