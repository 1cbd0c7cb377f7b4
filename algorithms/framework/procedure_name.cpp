#include "algorithms/framework/procedure_name.h"

namespace lumivale::algorithms {

std::optional<AlgorithmProcedureName> parse_algorithm_procedure_name(std::string_view name) {
  constexpr std::string_view kPrefix = "lumivale.";
  if (name.size() < kPrefix.size() || !name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view mode = rest.substr(dot + 1);
  AlgorithmProcedureName parsed{rest.substr(0, dot), AlgorithmMode::Stream};
  if (mode == "stream") {
    parsed.mode = AlgorithmMode::Stream;
  } else if (mode == "stats") {
    parsed.mode = AlgorithmMode::Stats;
  } else if (mode == "write") {
    parsed.mode = AlgorithmMode::Write;
  } else {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace lumivale::algorithms
