// Vectors whose resized elements are left unset, for buffers that are written in full before they
// are read: zeroing them first would be a wasted pass over memory (and, for a fresh buffer, over
// its pages on one thread instead of on the threads that fill them).
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace lumivale::core {

template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using UninitializedVector = std::vector<T, UninitializedAllocator<T>>;

}  // namespace lumivale::core
