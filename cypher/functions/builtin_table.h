// The fixed set of built-in function names: what each name's arm does and how it counts its
// arguments. Looked up by exact lower-case name through a hash table built at compile time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lumivale::cypher::functions {

enum class Arm : std::uint8_t {
  Later,       // its body is not part of the engine yet
  Unary,       // op: a UnaryOp
  Similarity,  // op: 0 cosine, 1 euclidean
  ValueType,
  OrNull,        // target: the base conversion
  Clock,         // op: clock_op(kind, realtime)
  Constructor,   // op: the ClockKind; without arguments the statement clock
  CurrentAlias,  // op: the ClockKind; the argument-less constructor, arguments dropped
  Timestamp,
  SessionUser,
  Numeric,     // op: a NumericOp
  Strings,     // op: a StringOp
  Lists,       // op: a ListOp
  Conversion,  // op: a ConversionOp
  RegexReplace,
  Vectors,   // op: a VectorOp
  Spatial,   // op: a SpatialOp
  Temporal,  // op: a TemporalOp
};

enum class NumericOp : std::uint8_t {
  Abs,
  Sign,
  Sqrt,
  Exp,
  Log10,
  IsNaN,
  Ceil,
  Floor,
  Log,
  Round,
  E,
  Pi,
  Rand,
  Atan2,
  Power,
  Mod,
};

enum class StringOp : std::uint8_t {
  Left,
  Right,
  Substring,
  Replace,
  Split,
  Reverse,
  Join,
  IndexOf,
  CharLength,
  IsNormalized,
  Normalize,
  Trim,
  LTrim,
  RTrim,
  GqlTrim,
  Upper,
  Lower,
};

enum class ListOp : std::uint8_t {
  Size,
  IsEmpty,
  Head,
  Last,
  Tail,
  Nodes,
  Keys,
  Relationships,
  Range,
  Sort,
  Distinct,
  Flatten,
  Min,
  Max,
  IndexOf,
  Insert,
  Remove,
};

enum class VectorOp : std::uint8_t { Build, Distance, Norm, DimensionCount };

enum class SpatialOp : std::uint8_t { Point, Distance, WithinBBox };

enum class TemporalOp : std::uint8_t {
  Duration,
  FromEpoch,
  FromEpochMillis,
  Between,
  InMonths,
  InDays,
  InSeconds,
  Format,
  TruncateDate,
  TruncateTime,
  TruncateLocalTime,
  TruncateLocalDateTime,
  TruncateDateTime,
};

enum class ConversionOp : std::uint8_t {
  ToInteger,
  ToFloat,
  ToBoolean,
  ToString,
  ToIntegerList,
  ToFloatList,
  ToBooleanList,
  ToStringList,
  TypeName,
  Exists,
  Coalesce,
  NullIf,
  PropertyExists,
  Id,
  ElementId,
  Type,
  Labels,
  Properties,
  StartNode,
  EndNode,
  RandomUuid,
  NoContext,
};

enum class Count : std::uint8_t {
  Exact,  // check_arity with `min`
  Range,  // min..max (kNoMost: any count from min), else `message` (followed by the count when
          // it ends in "got ")
  Body,   // counted by the body
};

// A Range's `max` for a function taking any number of arguments from its `min` on.
inline constexpr std::uint8_t kNoMost = 255;

enum class UnaryOp : std::uint8_t {
  Sin,
  Cos,
  Tan,
  Cot,
  Asin,
  Acos,
  Atan,
  Sinh,
  Cosh,
  Tanh,
  Degrees,
  Radians,
  Haversin,
};

enum class ClockKind : std::uint8_t { Date, Time, LocalTime, LocalDateTime, DateTime };

constexpr std::uint8_t clock_op(ClockKind kind, bool realtime) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) * 2 + (realtime ? 1 : 0));
}

struct Builtin {
  std::string_view name;
  Arm arm = Arm::Later;
  Count count = Count::Exact;
  std::uint8_t min = 0;
  std::uint8_t max = 0;
  std::uint8_t op = 0;
  std::string_view message;
  std::string_view target;
};

inline constexpr std::size_t kBuiltinCount = 157;
inline constexpr std::size_t kLongestBuiltinName = 27;

// The entry of the exact name, nullptr for an unknown name.
const Builtin* find_builtin(std::string_view name);

// Every entry (for inspection and tests).
std::span<const Builtin> all_builtins();

}  // namespace lumivale::cypher::functions
