// The families of pure apoc.* functions: each family's functions and its body. A body takes the
// function's arguments as evaluated and returns its value or throws its CypherError.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::apoc::functions {

using cypher::CypherValue;

enum class CollOp : std::uint8_t {
  Sum,
  SumLongs,
  Avg,
  Min,
  Max,
  Stdev,
  RunningTotal,
  Contains,
  ContainsAll,
  ContainsAny,
  ContainsSorted,
  ContainsAllSorted,
  Occurrences,
  Different,
  ContainsDuplicates,
  IsEqualCollection,
  ToSet,
  Duplicates,
  DuplicatesWithCount,
  Frequencies,
  FrequenciesAsMap,
  DropDuplicateNeighbors,
  Union,
  UnionAll,
  Subtract,
  RemoveAll,
  Intersection,
  Disjunction,
};

enum class OrderOp : std::uint8_t {
  Combinations,
  Fill,
  Flatten,
  IndexOf,
  Insert,
  InsertAll,
  Pairs,
  PairsMin,
  PairWithOffset,
  Partition,
  RandomItem,
  RandomItems,
  Remove,
  Reverse,
  Set,
  Shuffle,
  Sort,
  SortMaps,
  SortMulti,
  SortText,
  Split,
  Zip,
};

enum class MapOp : std::uint8_t {
  Clean,
  Flatten,
  FromLists,
  FromPairs,
  FromValues,
  Get,
  GroupBy,
  GroupByMulti,
  Merge,
  MergeList,
  MGet,
  RemoveKey,
  RemoveKeys,
  SetEntry,
  SetLists,
  SetPairs,
  SetValues,
  SortedProperties,
  Submap,
  Unflatten,
  UpdateTree,
  Values,
};

enum class ConvertOp : std::uint8_t {
  FromJsonList,
  FromJsonMap,
  ToBoolean,
  ToFloat,
  ToInteger,
  ToList,
  ToMap,
  ToSet,
  ToSortedJsonMap,
  ToString,
  JsonPath,
};

enum class TextSimilarityOp : std::uint8_t {
  Levenshtein,
  LevenshteinSimilarity,
  Hamming,
  JaroWinkler,
  SorensenDice,
  FuzzyMatch,
  Phonetic,
};

enum class TextRegexOp : std::uint8_t {
  RegexGroups,
  RegexGroupsByName,
  Replace,
  Split,
  IndexOf,
  IndexesOf,
  CompareCleaned,
  Clean,
  Join,
  ToCypher,
};

enum class TextCaseOp : std::uint8_t {
  Capitalize,
  Decapitalize,
  CapitalizeAll,
  DecapitalizeAll,
  SwapCase,
  CamelCase,
  UpperCamelCase,
  SnakeCase,
  ToUpperCase,
  LPad,
  RPad,
  Repeat,
  CharAt,
  HexCharAt,
  Code,
  HexValue,
  ByteCount,
  Bytes,
  Slug,
  Format,
};

enum class TextEncodingOp : std::uint8_t {
  Random,
  Base64Encode,
  Base64UrlEncode,
  Base64Decode,
  Base64UrlDecode,
  UrlEncode,
  UrlDecode,
};

enum class DateOp : std::uint8_t {
  Format,
  Parse,
  Add,
  Convert,
  Field,
  Fields,
  ToIso8601,
  FromIso8601,
  ToYears,
  ConvertFormat,
  SystemTimeZone,
  CurrentTimestamp,
  TemporalFormat,
  FormatDuration,
  ToZonedTemporal,
};

enum class NumberOp : std::uint8_t {
  Format,
  ParseInt,
  ParseFloat,
  ArabicToRoman,
  RomanToArabic,
  MaxLong,
  MinLong,
  MaxInt,
  MinInt,
  MaxByte,
  MinByte,
  MaxDouble,
  MinDouble,
  Sinh,
  Cosh,
  Tanh,
  Coth,
  Sech,
  Csch,
  Sigmoid,
  SigmoidPrime,
  BitwiseOp,
  Existence,
  Pareto,
};

enum class ExactFnOp : std::uint8_t { Add, Sub, Mul, Div, ToInteger, ToFloat, ToExact };

enum class HashOp : std::uint8_t { Md5, Sha1, Sha256, Sha384, Sha512, ValidatePredicate };
enum class CompressOp : std::uint8_t { Compress, Decompress };

enum class IdentOp : std::uint8_t {
  UuidBase64,
  UuidHexToBase64,
  UuidBase64ToHex,
  VirtualNode,
  VirtualRelationship,
  MetaType,
  MetaTypes,
  MetaIsType,
  PathCreate,
  PathCombine,
  PathElements,
  PathSlice,
  StaticGet,
  StaticGetAll,
  DataUrl,
  IsDeleted,
  XmlParse,
};

// Sums, extremes, deviation, membership, duplicates and set operations over lists.
CypherValue collection_aggregate(CollOp op, std::span<const CypherValue> args);
// Sorting, reshaping and random picks.
CypherValue collection_order(OrderOp op, std::span<const CypherValue> args);
// Lookups, building, merging, grouping, flattening and tree updates of maps.
CypherValue map_function(MapOp op, std::span<const CypherValue> args);
// Conversions between kinds, JSON reading and sorted JSON writing, JSON paths.
CypherValue conversion(ConvertOp op, std::span<const CypherValue> args);

// Edit distances, similarity scores, fuzzy matching and phonetic keys of texts.
CypherValue text_similarity(TextSimilarityOp op, std::span<const CypherValue> args);
// Regular-expression groups, replacement and splitting, position search, cleaning, joining and
// Cypher literal text.
CypherValue text_regex(TextRegexOp op, std::span<const CypherValue> args);
// Case styles, capitalisation, padding, characters and code points, bytes, slugs and formatting.
CypherValue text_case(TextCaseOp op, std::span<const CypherValue> args);
// Random texts, Base64 and URL encodings.
CypherValue text_encoding(TextEncodingOp op, std::span<const CypherValue> args);
// Epoch milliseconds formatted, parsed, converted between units and split into fields.
CypherValue date_function(DateOp op, std::span<const CypherValue> args);

// Formatting and parsing of numbers, Roman numerals, constants, hyperbolic and logistic functions,
// bitwise operations and scores.
CypherValue number_function(NumberOp op, std::span<const CypherValue> args);

// Exact arithmetic on decimal texts and their conversions.
CypherValue exact_function(ExactFnOp op, std::span<const CypherValue> args);

// The lower-case hex digest of argument 1's bytes: nothing when absent, a String's text, a List's
// pieces joined (nothing for nulls, a String's text, the value text of anything else), the value
// text of any other value ("null" for null).
std::string digest_hex(HashOp op, std::span<const CypherValue> args);
// The digests and the validation predicate.
CypherValue hash_function(HashOp op, std::span<const CypherValue> args);

// The compression name of the options in argument 2: the "compression" entry upper-cased, else
// "GZIP".
std::string compression_option(std::span<const CypherValue> args);
// Gzip, raw deflate or no compression of a text, and back.
CypherValue compression_function(CompressOp op, std::span<const CypherValue> args);

// UUID forms, virtual entities, type names, paths, static values, URL parts and XML.
CypherValue identifier_function(IdentOp op, std::span<const CypherValue> args);

// The phonetic key of a text: at most 12 characters of A-Z and "0".
std::string phonetic_code(std::string_view text);

}  // namespace lumivale::apoc::functions
