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
    const NumberLookup n = find_number(text);
    if (n.answered) return n.node;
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

  // Once no insert follows: texts that are decimal numbers without leading zeros ("0", "42"), when
  // their values are dense enough, also go into an array indexed by value, which then answers a
  // lookup of such a text with one load instead of a probe through the tables. Runs on the pool;
  // a later insert drops the array.
  void index_numbers();
  // What the number array says of `text`: `answered` false when it cannot tell (not such a
  // number, or no array); else `node`, none when the text is absent. Agrees with find_hashed.
  struct NumberLookup {
    bool answered = false;
    std::optional<std::uint32_t> node;
  };
  NumberLookup find_number(std::string_view text) const {
    if (numbers_.empty()) return {};
    const std::optional<std::uint64_t> value = number_of(text);
    if (!value) return {};
    if (*value >= numbers_.size()) return {true, std::nullopt};
    const std::uint32_t node = numbers_[*value];
    if (node == kNoNode) return {true, std::nullopt};
    return {true, node};
  }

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

  static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
  // The value of a text of one to nine decimal digits without a leading zero (or "0").
  static std::optional<std::uint64_t> number_of(std::string_view text) {
    if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  }

  static std::uint64_t inline_bytes(std::string_view text) {
    std::uint64_t v = 0;
    std::memcpy(&v, text.data(), text.size());
    return v;
  }

  std::array<Table, kTables> tables_;
  std::vector<std::uint32_t> numbers_;  // by value: the node, kNoNode when absent
};

}  // namespace lumivale::admin
