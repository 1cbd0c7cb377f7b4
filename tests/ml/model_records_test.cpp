#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ml/error.h"
#include "ml/model/model_storage.h"
#include "ml/model/pipeline_config.h"

namespace lumivale::ml {
namespace {

TEST(MlRecords, BuilderStepsAppendInOrder) {
  const PipelineConfig base;
  PipelineConfig c = add_model_candidate(base, CandidateKind::GraphSage, 16);
  c = add_model_candidate(std::move(c), CandidateKind::Gcn, 32);
  c = add_feature_step(std::move(c), FeatureStep{FeatureStep::LogDegree{}});
  c = add_feature_step(std::move(c), FeatureStep{FeatureStep::Named{"raw"}});
  EXPECT_EQ(c.candidates, (std::vector<ModelCandidate>{{CandidateKind::GraphSage, 16}, {CandidateKind::Gcn, 32}}));
  EXPECT_EQ(c.feature_steps, (std::vector<FeatureStep>{{FeatureStep::LogDegree{}}, {FeatureStep::Named{"raw"}}}));
  // The configuration is taken by value: the original is untouched.
  EXPECT_TRUE(base.candidates.empty());
  EXPECT_EQ(candidate_kind_name(CandidateKind::Gcn), "gcn-2layer");
  EXPECT_EQ(candidate_kind_name(CandidateKind::GraphSage), "graphsage-2layer");
}

TEST(MlRecords, RegistryInsertReplaces) {
  ModelRegistry registry(std::make_unique<InMemoryStorage>());
  ModelEntry first{"gcn-2layer", {}, "a"};
  ModelEntry second{"graphsage-2layer", {}, "b"};
  second.info.metrics["testAccuracy"] = 0.5f;
  registry.insert("p/m1", first);
  registry.insert("p/m1", second);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.get("p/m1"), second);
  EXPECT_EQ(registry.get("p/m2"), std::nullopt);
}

TEST(MlRecords, InMemoryStorage) {
  InMemoryStorage s;
  s.put("m1", "one");
  s.put("m2", "two");
  s.put("m1", "uno");  // replaces in place
  std::string out = s.get("m1");
  out[0] = 'X';  // a copy: the stored blob stays
  EXPECT_EQ(s.get("m1"), "uno");
  auto keys = s.keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"m1", "m2"}));
  s.remove("m2");
  s.remove("m2");  // absent: still fine
  EXPECT_NO_THROW(s.flush());
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"m1"}));
  try {
    s.get("m2");
    ADD_FAILURE() << "found a removed key";
  } catch (const MlError& e) {
    EXPECT_EQ(std::string(e.what()), "no entry 'm2'");
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  }
}

TEST(MlRecords, StorageServesManyThreads) {
  InMemoryStorage s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i % 10);
        s.put(key, std::string(16, static_cast<char>('a' + t)));
        EXPECT_EQ(s.get(key), std::string(16, static_cast<char>('a' + t)));
        s.keys();
        if (i % 3 == 0) s.remove(key);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(s.keys().size(), 40u);
}

}  // namespace
}  // namespace lumivale::ml
