// Splitting a procedure name of the form lumivale.<algorithm>.<mode> into the algorithm name and
// the mode. The algorithm name is looked up in the catalogue as it is; anything else is not an
// algorithm procedure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivale::algorithms {

enum class AlgorithmMode : std::uint8_t { Stream, Stats, Write };

struct AlgorithmProcedureName {
  std::string_view algorithm;  // a part of the parsed text, possibly empty or holding dots
  AlgorithmMode mode;
};

// Exact "lumivale." prefix, split at the LAST dot after it, mode exactly "stream", "stats" or
// "write"; none for any other shape.
std::optional<AlgorithmProcedureName> parse_algorithm_procedure_name(std::string_view name);

}  // namespace lumivale::algorithms
