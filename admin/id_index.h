// The import's id map: id text to node id, for the whole run. The texts are spread by their hash
// over independent open-addressing tables, so inserts into different tables can run side by side
// while each table still takes its texts in row order (the later node of a text wins). Texts of
// up to eight bytes live in their slot, longer ones in the table's byte arena, so a lookup of a
// short id touches one slot. Lookups may come from many threads once no insert runs.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::admin {

class IdIndex {
 public:
  static constexpr std::size_t kTables = 64;

  IdIndex();
  IdIndex(const IdIndex&) = delete;
  IdIndex& operator=(const IdIndex&) = delete;
  IdIndex(IdIndex&&) = default;
  IdIndex& operator=(IdIndex&&) = default;

  // The hash that places a text; table_of tells its table.
  static std::uint64_t hash_of(std::string_view text);
  static std::size_t table_of(std::uint64_t hash) { return hash >> 58; }

  // Enters `text` with `node`, replacing the node of a text already present. Calls for texts of
  // different tables may run at the same time; those of one table must come from one thread.
  void insert_or_assign(std::string_view text, std::uint32_t node) {
    insert_hashed(hash_of(text), text, node);
  }
  void insert_hashed(std::uint64_t hash, std::string_view text, std::uint32_t node);
  // The node of `text`, none when absent.
  std::optional<std::uint32_t> find(std::string_view text) const {
    return find_hashed(hash_of(text), text);
  }
  // The same with the text's hash_of already known.
  std::optional<std::uint32_t> find_hashed(std::uint64_t hash, std::string_view text) const;
  // Hints the cache to load where the text of `hash` is looked for first (lookups of many texts
  // issue it some texts ahead).
  void prefetch(std::uint64_t hash) const {
    const Table& t = tables_[table_of(hash)];
    __builtin_prefetch(&t.slots[(hash >> 1) & (t.slots.size() - 1)]);
  }

  std::size_t size() const;
  // Room for about `entries` more texts spread evenly, without growing again.
  void reserve_more(std::size_t entries);

 private:
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty (stored hashes have bit 0 set)
    std::uint64_t text = 0;  // the bytes themselves up to 8 bytes, else the arena offset
    std::uint32_t length = 0;
    std::uint32_t node = 0;
  };
  struct Table {
    std::vector<Slot> slots;
    std::string arena;
    std::size_t size = 0;

    bool matches(const Slot& slot, std::uint64_t hash, std::string_view text) const;
    void rehash(std::size_t slot_count);
  };

  static std::uint64_t inline_bytes(std::string_view text) {
    std::uint64_t v = 0;
    std::memcpy(&v, text.data(), text.size());
    return v;
  }

  std::array<Table, kTables> tables_;
};

}  // namespace lumivale::admin
