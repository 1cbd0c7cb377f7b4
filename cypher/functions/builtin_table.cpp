// The name table, grouped by name length at compile time.
#include "cypher/functions/builtin_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace lumivale::cypher::functions {
namespace {

constexpr Arm arm_of(NumericOp) { return Arm::Numeric; }
constexpr Arm arm_of(StringOp) { return Arm::Strings; }
constexpr Arm arm_of(ListOp) { return Arm::Lists; }
constexpr Arm arm_of(ConversionOp) { return Arm::Conversion; }
constexpr Arm arm_of(VectorOp) { return Arm::Vectors; }

constexpr Builtin exact(std::string_view name, std::uint8_t n, Arm arm = Arm::Later,
                        std::uint8_t op = 0) {
  return Builtin{name, arm, Count::Exact, n, n, op, {}, {}};
}
template <class Op>
constexpr Builtin range(std::string_view name, std::uint8_t min, std::uint8_t max,
                        std::string_view message, Op op) {
  return Builtin{name,    arm_of(op), Count::Range, min, max, static_cast<std::uint8_t>(op),
                 message, {}};
}
constexpr Builtin range(std::string_view name, std::uint8_t min, std::uint8_t max,
                        std::string_view message) {
  return Builtin{name, Arm::Later, Count::Range, min, max, 0, message, {}};
}
template <class Op>
constexpr Builtin fn(std::string_view name, std::uint8_t n, Op op) {
  return exact(name, n, arm_of(op), static_cast<std::uint8_t>(op));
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
constexpr Builtin temporal(std::string_view name, TemporalOp op) {
  return body(name, Arm::Temporal, static_cast<std::uint8_t>(op));
}
constexpr Builtin current(std::string_view name, ClockKind kind) {
  return body(name, Arm::CurrentAlias, static_cast<std::uint8_t>(kind));
}

using K = ClockKind;
using U = UnaryOp;
using N = NumericOp;
using St = StringOp;
using Li = ListOp;
using C = ConversionOp;
using T = TemporalOp;

constexpr std::array<Builtin, kBuiltinCount> kEntries = {{
    // Numeric and mathematical.
    fn("abs", 1, N::Abs),
    fn("sign", 1, N::Sign),
    fn("sqrt", 1, N::Sqrt),
    fn("exp", 1, N::Exp),
    fn("log10", 1, N::Log10),
    fn("isnan", 1, N::IsNaN),
    fn("ceil", 1, N::Ceil),
    fn("ceiling", 1, N::Ceil),
    fn("floor", 1, N::Floor),
    fn("log", 1, N::Log),
    fn("ln", 1, N::Log),
    range("round", 1, 3, "round() expected 1 to 3 arguments, got ", N::Round),
    fn("e", 0, N::E),
    fn("pi", 0, N::Pi),
    fn("rand", 0, N::Rand),
    fn("atan2", 2, N::Atan2),
    fn("power", 2, N::Power),
    fn("mod", 2, N::Mod),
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
    fn("left", 2, St::Left),
    fn("right", 2, St::Right),
    range("substring", 2, 3, "substring() requires 2 or 3 arguments", St::Substring),
    range("replace", 3, 4, "replace() requires 3 or 4 arguments", St::Replace),
    fn("split", 2, St::Split),
    fn("reverse", 1, St::Reverse),
    range("string.join", 1, 2, "string.join() requires (list [, delimiter])", St::Join),
    range("string.indexof", 2, 3, "string.indexOf() requires (string, substring [, from])",
          St::IndexOf),
    fn("char_length", 1, St::CharLength),
    fn("character_length", 1, St::CharLength),
    range("gql_is_normalized", 1, 2, "gql_is_normalized() expects 1 or 2 arguments",
          St::IsNormalized),
    range("normalize", 1, 2, "normalize() expects 1 or 2 arguments", St::Normalize),
    fn("trim", 1, St::Trim),
    fn("btrim", 1, St::Trim),
    fn("ltrim", 1, St::LTrim),
    fn("rtrim", 1, St::RTrim),
    fn("gql_trim", 1, St::GqlTrim),
    fn("toupper", 1, St::Upper),
    fn("upper", 1, St::Upper),
    fn("touppercase", 1, St::Upper),
    fn("tolower", 1, St::Lower),
    fn("lower", 1, St::Lower),
    fn("tolowercase", 1, St::Lower),
    exact("string.regexreplace", 3, Arm::RegexReplace),
    // Lists, collections and paths.
    fn("size", 1, Li::Size),
    fn("length", 1, Li::Size),
    fn("path_length", 1, Li::Size),
    fn("isempty", 1, Li::IsEmpty),
    fn("head", 1, Li::Head),
    fn("last", 1, Li::Last),
    fn("tail", 1, Li::Tail),
    fn("nodes", 1, Li::Nodes),
    fn("keys", 1, Li::Keys),
    fn("relationships", 1, Li::Relationships),
    fn("rels", 1, Li::Relationships),
    range("range", 2, 3, "range() requires 2 or 3 arguments", Li::Range),
    fn("coll.sort", 1, Li::Sort),
    fn("coll.distinct", 1, Li::Distinct),
    fn("coll.flatten", 1, Li::Flatten),
    fn("coll.min", 1, Li::Min),
    fn("coll.max", 1, Li::Max),
    fn("coll.indexof", 2, Li::IndexOf),
    fn("coll.insert", 3, Li::Insert),
    range("coll.remove", 2, 3, "coll.remove() requires (list, index [, count])", Li::Remove),
    // Conversion, predicate and entity functions.
    fn("tointeger", 1, C::ToInteger),
    fn("toint", 1, C::ToInteger),
    fn("tofloat", 1, C::ToFloat),
    fn("toboolean", 1, C::ToBoolean),
    fn("tostring", 1, C::ToString),
    or_null("tointegerornull", "tointeger"),
    or_null("tofloatornull", "tofloat"),
    or_null("tobooleanornull", "toboolean"),
    or_null("tostringornull", "tostring"),
    fn("tointegerlist", 1, C::ToIntegerList),
    fn("tofloatlist", 1, C::ToFloatList),
    fn("tobooleanlist", 1, C::ToBooleanList),
    fn("tostringlist", 1, C::ToStringList),
    fn("typename", 1, C::TypeName),
    fn("exists", 1, C::Exists),
    exact("valuetype", 1, Arm::ValueType),
    range("coalesce", 1, kNoMost, "coalesce() requires at least one argument", C::Coalesce),
    fn("nullif", 2, C::NullIf),
    fn("property_exists", 2, C::PropertyExists),
    fn("id", 1, C::Id),
    fn("elementid", 1, C::ElementId),
    fn("type", 1, C::Type),
    fn("labels", 1, C::Labels),
    fn("properties", 1, C::Properties),
    fn("startnode", 1, C::StartNode),
    fn("endnode", 1, C::EndNode),
    fn("randomuuid", 0, C::RandomUuid),
    fn("file", 0, C::NoContext),
    fn("linenumber", 0, C::NoContext),
    // Vectors.
    range("vector", 1, 3, "vector() expects (list [, dimensions [, type]])", VectorOp::Build),
    fn("vector_distance", 3, VectorOp::Distance),
    fn("vector_norm", 1, VectorOp::Norm),
    fn("vector_dimension_count", 1, VectorOp::DimensionCount),
    exact("vector.similarity.cosine", 2, Arm::Similarity, 0),
    exact("vector.similarity.euclidean", 2, Arm::Similarity, 1),
    // Points.
    body("point", Arm::Spatial, static_cast<std::uint8_t>(SpatialOp::Point)),
    body("point.distance", Arm::Spatial, static_cast<std::uint8_t>(SpatialOp::Distance)),
    body("point.withinbbox", Arm::Spatial, static_cast<std::uint8_t>(SpatialOp::WithinBBox)),
    // Temporal constructors, clocks, durations and truncation.
    constructor("date", K::Date),
    constructor("time", K::Time),
    constructor("localtime", K::LocalTime),
    constructor("localdatetime", K::LocalDateTime),
    constructor("datetime", K::DateTime),
    temporal("duration", T::Duration),
    constructor("local_time", K::LocalTime),
    constructor("zoned_time", K::Time),
    constructor("local_datetime", K::LocalDateTime),
    constructor("zoned_datetime", K::DateTime),
    current("current_date", K::Date),
    current("current_time", K::Time),
    current("current_timestamp", K::DateTime),
    current("local_timestamp", K::LocalDateTime),
    body("timestamp", Arm::Timestamp),
    temporal("datetime.fromepoch", T::FromEpoch),
    temporal("datetime.fromepochmillis", T::FromEpochMillis),
    temporal("duration.between", T::Between),
    temporal("duration_between", T::Between),
    temporal("duration.inmonths", T::InMonths),
    temporal("duration.indays", T::InDays),
    temporal("duration.inseconds", T::InSeconds),
    temporal("format", T::Format),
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
    temporal("date.truncate", T::TruncateDate),
    temporal("time.truncate", T::TruncateTime),
    temporal("localtime.truncate", T::TruncateLocalTime),
    temporal("localdatetime.truncate", T::TruncateLocalDateTime),
    temporal("datetime.truncate", T::TruncateDateTime),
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

// Up to eight bytes from `at`, little-endian.
constexpr std::uint64_t load_bytes(std::string_view text, std::size_t at, std::size_t n) {
  if (!std::is_constant_evaluated() && n == 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    return word;
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[at + i])) << (8 * i);
  }
  return word;
}

// The first and the last eight bytes and the length: two multiplications instead of one per
// byte (this runs on every call of a function). Names alike in all three only probe further.
constexpr std::uint32_t name_hash(std::string_view name) {
  const std::size_t n = name.size();
  const std::uint64_t head = load_bytes(name, 0, n < 8 ? n : 8);
  const std::uint64_t tail = n > 8 ? load_bytes(name, n - 8, 8) : 0;
  const std::uint64_t h = (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ n;
  return static_cast<std::uint32_t>(h >> 40) ^ static_cast<std::uint32_t>(h >> 17);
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

template <class Word>
Word load_word(std::string_view text, std::size_t at) {
  Word word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// Byte equality a word at a time (overlapping at the end); names are at most
// kLongestBuiltinName bytes.
bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load_word<std::uint64_t>(a, i) != load_word<std::uint64_t>(b, i)) return false;
    }
    return load_word<std::uint64_t>(a, n - 8) == load_word<std::uint64_t>(b, n - 8);
  }
  if (n >= 4) {
    return load_word<std::uint32_t>(a, 0) == load_word<std::uint32_t>(b, 0) &&
           load_word<std::uint32_t>(a, n - 4) == load_word<std::uint32_t>(b, n - 4);
  }
  for (std::size_t i = 0; i < n; ++i) {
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

std::span<const Builtin> all_builtins() { return kEntries; }

}  // namespace lumivale::cypher::functions
