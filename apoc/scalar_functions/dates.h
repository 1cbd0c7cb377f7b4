// Epoch milliseconds (UTC, proleptic Gregorian, 86,400,000 ms a day) read and written through a
// small date-pattern language: runs of one repeated character, where a run of y, M, d, H, m, s
// or S stands for one field and every other run is literal text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivale::apoc::functions {

// The length in milliseconds of a time unit ("ms", "s", "minutes", "H", ...: the name's ASCII
// letters lower-cased, then matched exactly); none for any other name.
std::optional<std::int64_t> unit_to_millis(std::string_view unit);

// The instant `text` denotes under `pattern`; none when it does not parse. Fields are read with
// fixed widths, literal runs skip as many characters without looking at them, and the fields are
// not range checked (a month 13 rolls into the next year). An instant beyond the 64-bit range is
// the Type error "long overflow".
std::optional<std::int64_t> parse_with_pattern(std::string_view text, std::string_view pattern);

// The text of the instant under `pattern`; days are taken by floor division, so instants before
// 1970 show their own calendar fields.
std::string format_with_pattern(std::int64_t millis, std::string_view pattern);

}  // namespace lumivale::apoc::functions
