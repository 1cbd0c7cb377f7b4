// The exact-match table of the pure apoc.* scalar function names. A name is found by its byte
// length first and then compared whole, byte for byte, with the few names of that length; the
// lookup allocates nothing and never sees the arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lumivale::apoc::functions {

// Which body serves a name. `Later` families are known names whose bodies are not written yet.
enum class Family : std::uint8_t {
  Version,
  Uuid,
  CollAggregate,
  CollOrder,
  Map,
  Convert,
  TextSimilarity,
  TextRegex,
  TextCase,
  TextEncoding,
  Date,
  Number,
  Exact,
  Hash,
  Compress,
  Ident,
  Later,
};

struct NameEntry {
  std::string_view name;
  Family family;
  std::uint8_t op;  // the function within its family (the family's own enum)
};

inline constexpr std::size_t kNameCount = 204;
inline constexpr std::size_t kShortestName = 12;
inline constexpr std::size_t kLongestName = 32;

// The entry of `name` (lower case), or nullptr when it is not one of the table's names.
const NameEntry* find_name(std::string_view name) noexcept;

// Every entry, grouped by length (shortest first) and by bytes within one length.
std::span<const NameEntry> all_names() noexcept;

}  // namespace lumivale::apoc::functions
