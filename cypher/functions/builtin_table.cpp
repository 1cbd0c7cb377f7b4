// The name table, grouped by name length at compile time.
#include "cypher/functions/builtin_table.h"

#include <algorithm>
#include <array>

namespace lumivale::cypher::functions {
namespace {

constexpr Builtin exact(std::string_view name, std::uint8_t n, Arm arm = Arm::Later,
                        std::uint8_t op = 0) {
  return Builtin{name, arm, Count::Exact, n, n, op, {}, {}};
}
constexpr Builtin range(std::string_view name, std::uint8_t min, std::uint8_t max,
                        std::string_view message) {
  return Builtin{name, Arm::Later, Count::Range, min, max, 0, message, {}};
}
constexpr Builtin body(std::string_view name, Arm arm = Arm::Later, std::uint8_t op = 0) {
  return Builtin{name, arm, Count::Body, 0, 0, op, {}, {}};
}
constexpr Builtin or_null(std::string_view name, std::string_view base) {
  return Builtin{name, Arm::OrNull, Count::Exact, 1, 1, 0, {}, base};
}
constexpr Builtin unary(std::string_view name, UnaryOp op) {
  return exact(name, 1, Arm::Unary, static_cast<std::uint8_t>(op));
}
constexpr Builtin clock(std::string_view name, ClockKind kind, bool realtime) {
  return body(name, Arm::Clock, clock_op(kind, realtime));
}
constexpr Builtin constructor(std::string_view name, ClockKind kind) {
  return body(name, Arm::Constructor, static_cast<std::uint8_t>(kind));
}
constexpr Builtin current(std::string_view name, ClockKind kind) {
  return body(name, Arm::CurrentAlias, static_cast<std::uint8_t>(kind));
}

using K = ClockKind;
using U = UnaryOp;

constexpr std::array<Builtin, kBuiltinCount> kEntries = {{
    // Numeric and mathematical.
    exact("abs", 1),
    exact("sign", 1),
    exact("sqrt", 1),
    exact("exp", 1),
    exact("log10", 1),
    exact("isnan", 1),
    exact("ceil", 1),
    exact("ceiling", 1),
    exact("floor", 1),
    exact("log", 1),
    exact("ln", 1),
    range("round", 1, 3, "round() expected 1 to 3 arguments, got "),
    exact("e", 0),
    exact("pi", 0),
    exact("rand", 0),
    exact("atan2", 2),
    exact("power", 2),
    exact("mod", 2),
    unary("sin", U::Sin),
    unary("cos", U::Cos),
    unary("tan", U::Tan),
    unary("cot", U::Cot),
    unary("asin", U::Asin),
    unary("acos", U::Acos),
    unary("atan", U::Atan),
    unary("sinh", U::Sinh),
    unary("cosh", U::Cosh),
    unary("tanh", U::Tanh),
    unary("degrees", U::Degrees),
    unary("radians", U::Radians),
    unary("haversin", U::Haversin),
    // Strings.
    exact("left", 2),
    exact("right", 2),
    range("substring", 2, 3, "substring() requires 2 or 3 arguments"),
    range("replace", 3, 4, "replace() requires 3 or 4 arguments"),
    exact("split", 2),
    exact("reverse", 1),
    range("string.join", 1, 2, "string.join() requires (list [, delimiter])"),
    range("string.indexof", 2, 3, "string.indexOf() requires (string, substring [, from])"),
    exact("char_length", 1),
    exact("character_length", 1),
    range("gql_is_normalized", 1, 2, "gql_is_normalized() expects 1 or 2 arguments"),
    range("normalize", 1, 2, "normalize() expects 1 or 2 arguments"),
    exact("trim", 1),
    exact("btrim", 1),
    exact("ltrim", 1),
    exact("rtrim", 1),
    exact("gql_trim", 1),
    exact("toupper", 1),
    exact("upper", 1),
    exact("touppercase", 1),
    exact("tolower", 1),
    exact("lower", 1),
    exact("tolowercase", 1),
    exact("string.regexreplace", 3),
    // Lists, collections and paths.
    exact("size", 1),
    exact("length", 1),
    exact("path_length", 1),
    exact("isempty", 1),
    exact("head", 1),
    exact("last", 1),
    exact("tail", 1),
    exact("nodes", 1),
    exact("keys", 1),
    exact("relationships", 1),
    exact("rels", 1),
    range("range", 2, 3, "range() requires 2 or 3 arguments"),
    exact("coll.sort", 1),
    exact("coll.distinct", 1),
    exact("coll.flatten", 1),
    exact("coll.min", 1),
    exact("coll.max", 1),
    exact("coll.indexof", 2),
    exact("coll.insert", 3),
    range("coll.remove", 2, 3, "coll.remove() requires (list, index [, count])"),
    // Conversion, predicate and entity functions.
    exact("tointeger", 1),
    exact("toint", 1),
    exact("tofloat", 1),
    exact("toboolean", 1),
    exact("tostring", 1),
    or_null("tointegerornull", "tointeger"),
    or_null("tofloatornull", "tofloat"),
    or_null("tobooleanornull", "toboolean"),
    or_null("tostringornull", "tostring"),
    exact("tointegerlist", 1),
    exact("tofloatlist", 1),
    exact("tobooleanlist", 1),
    exact("tostringlist", 1),
    exact("typename", 1),
    exact("exists", 1),
    exact("valuetype", 1, Arm::ValueType),
    range("coalesce", 1, 255, "coalesce() requires at least one argument"),
    exact("nullif", 2),
    exact("property_exists", 2),
    exact("id", 1),
    exact("elementid", 1),
    exact("type", 1),
    exact("labels", 1),
    exact("properties", 1),
    exact("startnode", 1),
    exact("endnode", 1),
    exact("randomuuid", 0),
    exact("file", 0),
    exact("linenumber", 0),
    // Vectors.
    range("vector", 1, 3, "vector() expects (list [, dimensions [, type]])"),
    exact("vector_distance", 3),
    exact("vector_norm", 1),
    exact("vector_dimension_count", 1),
    exact("vector.similarity.cosine", 2, Arm::Similarity, 0),
    exact("vector.similarity.euclidean", 2, Arm::Similarity, 1),
    // Points.
    body("point"),
    body("point.distance"),
    body("point.withinbbox"),
    // Temporal constructors, clocks, durations and truncation.
    constructor("date", K::Date),
    constructor("time", K::Time),
    constructor("localtime", K::LocalTime),
    constructor("localdatetime", K::LocalDateTime),
    constructor("datetime", K::DateTime),
    body("duration"),
    constructor("local_time", K::LocalTime),
    constructor("zoned_time", K::Time),
    constructor("local_datetime", K::LocalDateTime),
    constructor("zoned_datetime", K::DateTime),
    current("current_date", K::Date),
    current("current_time", K::Time),
    current("current_timestamp", K::DateTime),
    current("local_timestamp", K::LocalDateTime),
    body("timestamp", Arm::Timestamp),
    body("datetime.fromepoch"),
    body("datetime.fromepochmillis"),
    body("duration.between"),
    body("duration_between"),
    body("duration.inmonths"),
    body("duration.indays"),
    body("duration.inseconds"),
    body("format"),
    clock("date.statement", K::Date, false),
    clock("date.transaction", K::Date, false),
    clock("date.realtime", K::Date, true),
    clock("time.statement", K::Time, false),
    clock("time.transaction", K::Time, false),
    clock("time.realtime", K::Time, true),
    clock("localdatetime.statement", K::LocalDateTime, false),
    clock("localdatetime.transaction", K::LocalDateTime, false),
    clock("localdatetime.realtime", K::LocalDateTime, true),
    clock("datetime.statement", K::DateTime, false),
    clock("datetime.transaction", K::DateTime, false),
    clock("datetime.realtime", K::DateTime, true),
    clock("localtime.realtime", K::LocalTime, true),
    clock("localtime.statement", K::LocalTime, false),
    clock("localtime.transaction", K::LocalTime, false),
    exact("session_user", 0, Arm::SessionUser),
    body("date.truncate"),
    body("time.truncate"),
    body("localtime.truncate"),
    body("localdatetime.truncate"),
    body("datetime.truncate"),
}};

constexpr auto kByLength = [] {
  auto sorted = kEntries;
  std::sort(sorted.begin(), sorted.end(),
            [](const Builtin& a, const Builtin& b) { return a.name.size() < b.name.size(); });
  return sorted;
}();

// kGroupStart[n]..kGroupStart[n + 1] are the entries whose names have n bytes.
constexpr auto kGroupStart = [] {
  std::array<std::uint16_t, kLongestBuiltinName + 2> start{};
  std::size_t i = 0;
  for (std::size_t n = 0; n <= kLongestBuiltinName + 1; ++n) {
    while (i < kByLength.size() && kByLength[i].name.size() < n) ++i;
    start[n] = static_cast<std::uint16_t>(i);
  }
  return start;
}();

static_assert(kByLength.back().name.size() == kLongestBuiltinName);
static_assert(kGroupStart[27] - kGroupStart[26] == 0, "no name has 26 bytes");

constexpr bool names_unique() {
  for (std::size_t i = 0; i < kByLength.size(); ++i) {
    for (std::size_t j = i + 1; j < kByLength.size(); ++j) {
      if (kByLength[i].name == kByLength[j].name) return false;
    }
  }
  return true;
}
static_assert(names_unique());

// Lookups run once per evaluated call, so a name is found by one hash and, almost always, one
// comparison: an open-addressing table built at compile time, four slots per name.
constexpr std::size_t kSlotCount = 1024;
static_assert(kSlotCount >= 4 * kBuiltinCount);

constexpr std::uint32_t name_hash(std::string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Entry position + 1 per slot, 0 for an empty slot.
constexpr auto kSlots = [] {
  std::array<std::uint8_t, kSlotCount> slots{};
  for (std::size_t i = 0; i < kByLength.size(); ++i) {
    std::size_t s = name_hash(kByLength[i].name) % kSlotCount;
    while (slots[s] != 0) s = (s + 1) % kSlotCount;
    slots[s] = static_cast<std::uint8_t>(i + 1);
  }
  return slots;
}();
static_assert(kByLength.size() < 255);

// Byte equality without a library call: names are at most kLongestBuiltinName bytes.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

const Builtin* find_builtin(std::string_view name) {
  if (name.empty() || name.size() > kLongestBuiltinName) return nullptr;
  for (std::size_t s = name_hash(name) % kSlotCount; kSlots[s] != 0; s = (s + 1) % kSlotCount) {
    const Builtin& entry = kByLength[kSlots[s] - 1];
    if (same_name(entry.name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace lumivale::cypher::functions
