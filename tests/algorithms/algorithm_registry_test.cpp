// The catalogue's procedure names: the exact prefix, the split at the last dot and the three
// lower-case modes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "algorithms/framework/procedure_name.h"

namespace lumivale::algorithms {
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
}  // namespace lumivale::algorithms

// The catalogue as built: the entries of the data file in its order, with their parameters, and
// one registry per thread.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

std::string joined(const std::vector<std::string_view>& list) {
  std::string text;
  for (std::string_view s : list) text += (text.empty() ? "" : ",") + std::string(s);
  return text.empty() ? "-" : text;
}

TEST(AlgorithmRegistry, EntriesFollowTheDataFileInBuildOrder) {
  const char* root = std::getenv("LUMIVALE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/algorithms/framework/catalogue_entries.tsv");
  ASSERT_TRUE(in) << "catalogue_entries.tsv";
  const auto built = build_catalogue_entries();
  ASSERT_EQ(built.size(), 45u);
  std::size_t entry = 0;
  std::size_t param = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = split(line, '\t');
    if (f[0] == "entry") {
      if (entry > 0) {
        EXPECT_EQ(param, built[entry - 1]->parameters.size()) << f[1];
      }
      ASSERT_LT(entry, built.size());
      const AlgorithmEntry& e = *built[entry++];
      param = 0;
      EXPECT_EQ(e.name, f[1]);
      EXPECT_EQ(e.display_name, f[2]);
      EXPECT_EQ(category_text(e.category), f[3]) << f[1];
      EXPECT_EQ(output_kind_text(e.output_kind), f[4]) << f[1];
      EXPECT_EQ(joined(e.stream_columns), f[5]) << f[1];
      EXPECT_EQ(joined(e.stats_columns), f[6]) << f[1];
      EXPECT_EQ(joined(e.write_columns), f[7]) << f[1];
      EXPECT_EQ(e.description, f[8]) << f[1];
      EXPECT_EQ(e.stability, Stability::Beta);
      EXPECT_TRUE(e.runners.stream && e.runners.stats && e.runners.write &&
                  e.runners.projected_stream && e.runners.projected_stats)
          << f[1];
    } else {
      ASSERT_GT(entry, 0u);
      const AlgorithmEntry& e = *built[entry - 1];
      ASSERT_LT(param, e.parameters.size()) << e.name;
      const ParamSpec& p = e.parameters[param++];
      EXPECT_EQ(p.name, f[1]) << e.name;
      EXPECT_EQ(param_type_text(p.type), f[2]) << e.name << "." << p.name;
      EXPECT_EQ(p.default_value.is_null(), f[3] == "-") << e.name << "." << p.name;
      EXPECT_EQ(p.required, f[4] == "required") << e.name << "." << p.name;
      EXPECT_EQ(p.advanced, f[4] == "advanced") << e.name << "." << p.name;
      EXPECT_EQ(p.description, f[5]);
    }
  }
  EXPECT_EQ(entry, 45u);
  EXPECT_EQ(built.front()->name, "degree");
  EXPECT_EQ(built.back()->name, "graphSage");
}

bool same_value(const CypherValue& a, const CypherValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null:
      return true;
    case ValueKind::Bool:
      return a.as_bool() == b.as_bool();
    case ValueKind::Integer:
      return a.as_int() == b.as_int();
    case ValueKind::Float:
      return a.as_float() == b.as_float();
    case ValueKind::String:
      return a.as_string() == b.as_string();
    default:
      return false;
  }
}

TEST(AlgorithmRegistry, DefaultsCarryTheirSettingsTypes) {
  const auto& registry = algorithm_registry();
  struct Case {
    const char* algorithm;
    const char* param;
    CypherValue value;
  };
  const Case cases[] = {
      {"pageRank", "dampingFactor", CypherValue::floating(0.85)},
      {"pageRank", "maxIterations", CypherValue::integer(20)},
      {"pageRank", "tolerance", CypherValue::floating(1e-7)},
      {"harmonicCloseness", "normalize", CypherValue::boolean(true)},
      {"aStar", "latitudeProperty", CypherValue::string("latitude")},
      {"fastRP", "iterationWeights", CypherValue::string("0,1,1")},
      {"deltaStepping", "delta", CypherValue::floating(0.0)},
      {"bfs", "sourceNodeId", CypherValue::null()},
      {"closeness", "samplingSize", CypherValue::null()},
  };
  for (const Case& c : cases) {
    const auto entry = registry.lookup(c.algorithm);
    ASSERT_TRUE(entry) << c.algorithm;
    const auto it = std::find_if(entry->parameters.begin(), entry->parameters.end(),
                                 [&](const ParamSpec& p) { return p.name == c.param; });
    ASSERT_NE(it, entry->parameters.end()) << c.algorithm << "." << c.param;
    EXPECT_TRUE(same_value(it->default_value, c.value)) << c.algorithm << "." << c.param;
  }
}

TEST(AlgorithmRegistry, LookupIsExactAndEachThreadHasItsOwn) {
  AlgorithmRegistry& mine = algorithm_registry();
  EXPECT_EQ(mine.size(), 45u);
  for (const char* miss : {"pagerank", "PageRank", "pageRank ", "samecommunity", "", "a.b"}) {
    EXPECT_FALSE(mine.lookup(miss)) << miss;
  }
  const auto found = mine.lookup("sameCommunity");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "sameCommunity");
  EXPECT_EQ(found, mine.lookup("sameCommunity"));  // one shared entry per thread

  const AlgorithmEntry* other_thread = nullptr;
  std::size_t other_size = 0;
  std::thread([&] {
    other_thread = algorithm_registry().lookup("sameCommunity").get();
    other_size = algorithm_registry().size();
  }).join();
  EXPECT_EQ(other_size, 45u);
  EXPECT_NE(other_thread, found.get());

  // An insert under a known name replaces the entry on this thread only.
  auto replacement = std::make_shared<AlgorithmEntry>(*found);
  replacement->display_name = "replaced";
  mine.insert(replacement);
  EXPECT_EQ(mine.lookup("sameCommunity")->display_name, "replaced");
  EXPECT_EQ(mine.size(), 45u);
  mine.insert(found);
  EXPECT_EQ(mine.lookup("sameCommunity")->display_name, "Same Community");
}

}  // namespace
}  // namespace lumivale::algorithms
