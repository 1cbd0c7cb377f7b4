// Grouping keys of values and rows: DISTINCT, UNION and grouping decide sameness through them.
// Nodes and relationships are keyed by kind and id (a node and its reference are one key, the
// node 5, the relationship 5 and the integer 5 are three), integral floats as integers (-0.0 as
// 0), every NaN as one value, other floats by bit pattern, and lists, maps, paths, bytes and
// temporal values by a structural text that keys the numbers inside them by the same rule.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/graph/id_map.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::eval {

struct GroupKey {
  // 0 null, 1 boolean, 2 integer, 3 float bits, 4 string, 5 text form, 6 node id,
  // 7 relationship id.
  std::uint8_t kind = 0;
  bool flag = false;
  std::uint64_t payload = 0;
  std::string text;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

inline constexpr std::uint8_t kNodeKey = 6;
inline constexpr std::uint8_t kEdgeKey = 7;

// Hash consistent with GroupKey equality.
std::uint64_t hash_group_key(const GroupKey& key);
struct GroupKeyHash {
  std::size_t operator()(const GroupKey& key) const { return hash_group_key(key); }
};
using GroupKeySet = std::unordered_set<GroupKey, GroupKeyHash>;

// Whether an equal key was already in the set; the key is added otherwise.
bool group_key_set_insert(GroupKeySet& set, GroupKey key);

// Never fails.
GroupKey value_to_group_key(const CypherValue& value);
// The key for `=`: as the group key, except that times and date-times (at any depth) are keyed
// by the instant they denote, so equal instants in different offsets or zones share a key. Values
// that `=` finds equal to nothing (null, NaN, byte arrays) are the caller's to set aside.
GroupKey value_to_equality_key(const CypherValue& value);
// The key of the value the slot holds, built without boxing inline slot kinds.
GroupKey slot_to_group_key(const frame::SlotValue& slot);

// Appends the key's bytes to `out` so that equal keys append equal bytes and different keys
// different ones.
void append_group_key_bytes(std::string& out, const GroupKey& key);

// Non-negative numbers below a bound as bits (the bound grows while the numbers stay dense: up
// to about four million, then at most 64 ids per number held), the others in a flat set. A number never moves between the two:
// once one goes to the set the bound stays.
class DenseWordSet {
 public:
  // Whether the number was not held; it is held then. `bytes` receives the memory it took.
  bool insert(std::uint64_t word, std::uint64_t& bytes);

 private:
  std::vector<std::uint64_t> bits_;
  bool frozen_ = false;
  std::uint64_t held_ = 0;
  core::IdMap<core::id_map_detail::NoValue> others_;
  bool saw_all_ones_ = false;
};

// Remembers the rows it has seen, so that a stream of rows can drop the duplicates of earlier ones
// as they pass (the rule of distinct_rows). Rows of one stream have one length.
class RowDistinctFilter {
 public:
  // Whether no equal row was seen before; the row is remembered.
  bool first_time(const frame::Row& row);

  // What first_time needs of a row, taken where the row is at hand (the worker that made it),
  // so that a filter elsewhere decides on a row of one number without reading the row again.
  struct Probe {
    std::uint32_t size = 0;  // the row's length
    std::uint32_t only = 0;  // the one slot set (0 in a row of one slot), `size` when not one
    std::int8_t word = -1;   // the one-slot set the only slot's number goes to, -1: read the row
    std::uint64_t payload = 0;
  };
  static Probe probe(const frame::Row& row);
  // first_time(row) for the row `probe` was taken of (read only where the probe does not decide).
  bool first_time(const Probe& probe, const frame::Row& row);

 private:
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  bool saw_empty_ = false;
  // Rows longer than one slot with only this slot set go to the one-slot sets.
  std::size_t single_slot_ = kNoSlot;
  // One-slot rows (or rows setting only single_slot_) keyed by a number (integers, floats, nodes,
  // relationships): the number alone,
  // in a flat set per kind; the all-ones word, which such a set cannot hold, as a flag.
  std::array<DenseWordSet, 4> words_;
  GroupKeySet single_;
  std::unordered_set<std::string> seen_;
  std::string key_;
  // The seen keys, in the statement's memory.
  MemoryCharge held_;
};

// A hash that rows equal by the rule of RowDistinctFilter share, so that rows may be shared out
// by it among filters that each see every copy of their rows.
std::uint64_t row_key_hash(const frame::Row& row);

// Consumes the rows and returns those that are not duplicates of an earlier row (same non-null
// slots, equal keys in each), in input order; duplicates go back to the row pool.
std::vector<frame::Row> distinct_rows(std::vector<frame::Row> rows);

}  // namespace lumivale::cypher::eval
