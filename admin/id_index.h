// The import's id map: id text to node id, one open-addressing table for the whole run. Texts of
// up to eight bytes live in their slot, longer ones in one shared byte arena, so a lookup of a
// short id touches one slot. Inserts come from one thread; lookups may come from many once the
// inserts are done.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::admin {

class IdIndex {
 public:
  IdIndex() { slots_.resize(kInitialSlots); }
  IdIndex(const IdIndex&) = delete;
  IdIndex& operator=(const IdIndex&) = delete;
  IdIndex(IdIndex&&) = default;
  IdIndex& operator=(IdIndex&&) = default;

  // Enters `text` with `node`, replacing the node of a text already present.
  void insert_or_assign(std::string_view text, std::uint32_t node);
  // The node of `text`, none when absent.
  std::optional<std::uint32_t> find(std::string_view text) const;

  std::size_t size() const { return size_; }
  // Room for `entries` texts without growing again.
  void reserve(std::size_t entries);

 private:
  static constexpr std::size_t kInitialSlots = 1024;  // a power of two

  struct Slot {
    std::uint64_t hash = 0;  // 0: empty (stored hashes have bit 0 set)
    std::uint64_t text = 0;  // the bytes themselves up to 8 bytes, else the arena offset
    std::uint32_t length = 0;
    std::uint32_t node = 0;
  };

  static std::uint64_t hash_of(std::string_view text);
  static std::uint64_t inline_bytes(std::string_view text) {
    std::uint64_t v = 0;
    std::memcpy(&v, text.data(), text.size());
    return v;
  }
  bool matches(const Slot& slot, std::uint64_t hash, std::string_view text) const;
  void grow();
  void rehash(std::size_t slots);

  std::vector<Slot> slots_;
  std::string arena_;
  std::size_t size_ = 0;
};

}  // namespace lumivale::admin
