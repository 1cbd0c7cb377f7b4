// The catalogue's procedure names: the exact prefix, the split at the last dot and the three
// lower-case modes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cypher/algorithms/framework/procedure_name.h"

namespace lumivale::cypher::algorithms {
namespace {

TEST(AlgorithmRegistry, ProcedureNameParse) {
  struct Case {
    const char* name;
    std::optional<std::string> algorithm;
    AlgorithmMode mode;
  };
  const Case cases[] = {
      {"lumivale.pageRank.stream", "pageRank", AlgorithmMode::Stream},
      {"lumivale.wcc.stats", "wcc", AlgorithmMode::Stats},
      {"lumivale.louvain.write", "louvain", AlgorithmMode::Write},
      {"lumivale..stream", "", AlgorithmMode::Stream},
      {"lumivale.a.b.write", "a.b", AlgorithmMode::Write},
      {"lumivale.pageRank.mutate", std::nullopt, AlgorithmMode::Stream},
      {"lumivale.pageRank.estimate", std::nullopt, AlgorithmMode::Stream},
      {"lumivale.pageRank.Stream", std::nullopt, AlgorithmMode::Stream},
      {"lumivale.pageRank", std::nullopt, AlgorithmMode::Stream},
      {"lumivale.foo", std::nullopt, AlgorithmMode::Stream},
      {"Lumivale.pageRank.stream", std::nullopt, AlgorithmMode::Stream},
      {"lumivale", std::nullopt, AlgorithmMode::Stream},
      {"lumivalex.stream", std::nullopt, AlgorithmMode::Stream},
      {"", std::nullopt, AlgorithmMode::Stream},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_algorithm_procedure_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.algorithm.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->algorithm, *c.algorithm) << c.name;
    EXPECT_EQ(parsed->mode, c.mode) << c.name;
  }
}

}  // namespace
}  // namespace lumivale::cypher::algorithms
