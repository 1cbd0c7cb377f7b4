// Memory for a large table read at random places (hash tables of millions of slots). Blocks of
// 2 MB and more are asked for in huge pages where the system grants them: a probe then misses
// once in memory, not also in the address translation, whose tables miss as well at that size.
#pragma once

#include <cstddef>

namespace lumivale::platform {

class LargeBlock {
 public:
  LargeBlock() = default;
  // At least `bytes` of writable memory, aligned to 64 bytes, contents unspecified. Throws
  // std::bad_alloc when the system refuses.
  explicit LargeBlock(std::size_t bytes);
  ~LargeBlock();
  LargeBlock(LargeBlock&& other) noexcept;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  void* data() const { return data_; }
  // The bytes asked for.
  std::size_t size() const { return size_; }

 private:
  void release() noexcept;

  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // 0: from the heap
};

}  // namespace lumivale::platform
