#include "cypher/checks/function_catalogue.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "cypher/ast/engine_functions.h"
#include "cypher/checks/aggregate_functions.h"

namespace lumivale::cypher::checks {

namespace {

// Grouped by length in bytes.
constexpr std::string_view kNames[] = {
    "e",
    "id",
    "ln",
    "pi",
    "abs",
    "log",
    "exp",
    "mod",
    "sin",
    "cos",
    "tan",
    "cot",
    "type",
    "keys",
    "trim",
    "left",
    "ceil",
    "sign",
    "rand",
    "file",
    "sqrt",
    "asin",
    "acos",
    "atan",
    "sinh",
    "cosh",
    "tanh",
    "size",
    "head",
    "tail",
    "last",
    "rels",
    "date",
    "time",
    "toint",
    "upper",
    "lower",
    "btrim",
    "ltrim",
    "rtrim",
    "right",
    "split",
    "floor",
    "round",
    "isnan",
    "point",
    "log10",
    "power",
    "atan2",
    "range",
    "nodes",
    "labels",
    "format",
    "vector",
    "length",
    "nullif",
    "exists",
    "tofloat",
    "toupper",
    "tolower",
    "replace",
    "reverse",
    "ceiling",
    "isempty",
    "degrees",
    "radians",
    "endnode",
    "tostring",
    "gql_trim",
    "coll.min",
    "coll.max",
    "haversin",
    "coalesce",
    "typename",
    "datetime",
    "duration",
    "elementid",
    "tointeger",
    "toboolean",
    "substring",
    "coll.sort",
    "normalize",
    "startnode",
    "valuetype",
    "localtime",
    "timestamp",
    "properties",
    "randomuuid",
    "linenumber",
    "local_time",
    "zoned_time",
    "tofloatlist",
    "touppercase",
    "tolowercase",
    "path_length",
    "coll.insert",
    "coll.remove",
    "string.join",
    "char_length",
    "vector_norm",
    "tostringlist",
    "coll.flatten",
    "coll.indexof",
    "current_date",
    "current_time",
    "session_user",
    "tobooleanlist",
    "tointegerlist",
    "tofloatornull",
    "coll.distinct",
    "relationships",
    "localdatetime",
    "date.truncate",
    "time.truncate",
    "date.realtime",
    "time.realtime",
    "tostringornull",
    "string.indexof",
    "point.distance",
    "local_datetime",
    "zoned_datetime",
    "date.statement",
    "time.statement",
    "tobooleanornull",
    "tointegerornull",
    "vector_distance",
    "property_exists",
    "local_timestamp",
    "duration.indays",
    "duration_between",
    "character_length",
    "point.withinbbox",
    "duration.between",
    "date.transaction",
    "time.transaction",
    "gql_is_normalized",
    "current_timestamp",
    "datetime.truncate",
    "duration.inmonths",
    "datetime.realtime",
    "localtime.truncate",
    "duration.inseconds",
    "datetime.fromepoch",
    "localtime.realtime",
    "datetime.statement",
    "string.regexreplace",
    "localtime.statement",
    "datetime.transaction",
    "localtime.transaction",
    "vector_dimension_count",
    "localdatetime.truncate",
    "localdatetime.realtime",
    "localdatetime.statement",
    "vector.similarity.cosine",
    "datetime.fromepochmillis",
    "localdatetime.transaction",
    "vector.similarity.euclidean",
};

constexpr std::size_t kNameCount = std::size(kNames);
constexpr std::size_t kMaxLength = 27;
static_assert(kNameCount == 157);

// Eight bytes of `name` from `from` (fewer at its end) as one little-endian integer.
constexpr std::uint64_t load_bytes(std::string_view name, std::size_t from) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8 && from + i < name.size(); ++i) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[from + i])) << (8 * i);
  }
  return word;
}

// Mixes the length, the first and the last eight bytes; names sharing a long prefix
// (localdatetime.*) differ in their tails.
constexpr std::uint64_t name_hash(std::string_view name) {
  const std::size_t n = name.size();
  const std::uint64_t head = load_bytes(name, 0);
  const std::uint64_t tail = n > 8 ? load_bytes(name, n - 8) : 0;
  std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

// Open addressing with linear probing: 157 names in 512 slots keep misses to a probe or two.
constexpr std::size_t kSlots = 512;

// A name's length and its first and last eight bytes; for names up to 16 bytes these cover
// every byte, so most lookups compare no memory beyond the slot.
struct Slot {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::int16_t index = -1;  // into kNames; -1 for an empty slot
  std::uint8_t length = 0;
};

constexpr std::array<Slot, kSlots> make_table() {
  std::array<Slot, kSlots> table{};
  for (std::size_t i = 0; i < kNameCount; ++i) {
    const std::uint64_t h = name_hash(kNames[i]);
    std::size_t at = h & (kSlots - 1);
    while (table[at].index >= 0) at = (at + 1) & (kSlots - 1);
    const std::string_view name = kNames[i];
    table[at] = Slot{load_bytes(name, 0), name.size() > 8 ? load_bytes(name, name.size() - 8) : 0,
                     static_cast<std::int16_t>(i), static_cast<std::uint8_t>(name.size())};
  }
  return table;
}

constexpr auto kTable = make_table();

constexpr bool lengths_in_range() {
  for (std::string_view name : kNames) {
    if (name.empty() || name.size() > kMaxLength) return false;
  }
  return true;
}
static_assert(lengths_in_range());

// Fast loads for the lookup; the same values as load_bytes.
std::uint64_t load_word(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, n < 8 ? n : 8);
  return word;
}

}  // namespace

bool is_known_function(std::string_view name) {
  const std::size_t n = name.size();
  if (n == 0 || n > kMaxLength) return false;
  const std::uint64_t head = load_word(name.data(), n);
  const std::uint64_t tail = n > 8 ? load_word(name.data() + n - 8, 8) : 0;
  std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xFF51AFD7ED558CCDull;
  h ^= h >> 29;
  for (std::size_t at = h & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    const Slot& slot = kTable[at];
    if (slot.index < 0) return false;
    if (slot.length == n && slot.head == head && slot.tail == tail) {
      if (n <= 16 || std::memcmp(kNames[slot.index].data() + 8, name.data() + 8, n - 16) == 0) {
        return true;
      }
    }
  }
}

std::span<const std::string_view> known_function_names() { return kNames; }

bool is_accepted_function(std::string_view name) {
  if (name.size() >= 5 && name.substr(0, 5) == "apoc.") return true;
  if (name.size() >= 4 && name.substr(0, 4) == "gds.") return true;
  // The parser writes label expressions as label-test calls before the checks run.
  if (name == ast::kHasLabelFunction) return true;
  return checks::is_aggregate_function(name) || is_known_function(name);
}

}  // namespace lumivale::cypher::checks
