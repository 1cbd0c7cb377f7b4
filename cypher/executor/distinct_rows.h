// Grouping keys of values and rows: DISTINCT, UNION and grouping decide sameness through them.
// Entities are keyed by id (a node, a relationship and an integer with one number are one key),
// integral floats as integers, other floats by bit pattern, and lists, maps, paths, bytes and
// temporal values by their debug text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::executor {

struct GroupKey {
  // 0 null, 1 boolean, 2 integer or entity id, 3 float bits, 4 string, 5 text form.
  std::uint8_t kind = 0;
  bool flag = false;
  std::uint64_t payload = 0;
  std::string text;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

// Never fails.
GroupKey value_to_group_key(const CypherValue& value);
GroupKey slot_to_group_key(const frame::SlotValue& slot);

// Appends the key's bytes to `out` so that equal keys append equal bytes and different keys
// different ones.
void append_group_key_bytes(std::string& out, const GroupKey& key);

// Consumes the rows and returns those that are not duplicates of an earlier row (same non-null
// slots, equal keys in each), in input order; duplicates go back to the row pool.
std::vector<frame::Row> distinct_rows(std::vector<frame::Row> rows);

}  // namespace lumivale::cypher::executor
