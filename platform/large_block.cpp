#include "platform/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace lumivale::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::align_val_t kLine{64};

}  // namespace

LargeBlock::LargeBlock(std::size_t bytes) : size_(bytes) {
  if (bytes < kHugePage) {
    if (bytes > 0) data_ = ::operator new(bytes, kLine);
    return;
  }
  const std::size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  // Over-ask by one huge page, then trim both ends so the block starts on a huge-page boundary.
  const std::size_t asked = length + kHugePage;
  void* raw = ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (base + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (start > base) ::munmap(raw, start - base);
  const std::uintptr_t end = start + length;
  if (base + asked > end) ::munmap(reinterpret_cast<void*>(end), base + asked - end);
  data_ = reinterpret_cast<void*>(start);
  mapped_ = length;
  // Advice only: where the system keeps no huge pages the block works in ordinary ones.
  (void)::madvise(data_, length, MADV_HUGEPAGE);
}

LargeBlock::~LargeBlock() { release(); }

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void LargeBlock::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ > 0) {
    ::munmap(data_, mapped_);
  } else {
    ::operator delete(data_, kLine);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace lumivale::platform
