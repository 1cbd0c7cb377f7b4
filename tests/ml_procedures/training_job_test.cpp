#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/owner_releases.h"
#include "ml_procedures/job_store.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/train.h"
#include "ml_procedures/training_graph.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;

namespace {

TEST(TrainingJob, EvaluationReports) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> labels;
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> predicted;
    std::uint64_t classes;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"four nodes all predicted 0", {0, 0, 1, 1, 1}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 1}, 2,
       R"({"accuracy":0.5,"f1_macro":0.3333333333333333,"f1_weighted":0.3333333333333333,)"
       R"("per_class":[{"class":0,"f1":0.6666666666666666,"precision":0.5,"recall":1.0,"support":2},)"
       R"({"class":1,"f1":0.0,"precision":0.0,"recall":0.0,"support":2}],"test_count":4})"},
      {"nothing evaluated", {0, 1, -1}, {0, 0, 1}, {0, 1, 0}, 2,
       R"({"accuracy":0.0,"f1_macro":0.0,"f1_weighted":0.0,)"
       R"("per_class":[{"class":0,"f1":0.0,"precision":0.0,"recall":0.0,"support":0},)"
       R"({"class":1,"f1":0.0,"precision":0.0,"recall":0.0,"support":0}],"test_count":0})"},
      // Class 2 has no support but is predicted once: its false positive counts, its zeros stay
      // out of f1_macro. The last node lies past the predictions and counts as predicted 0.
      {"a predicted class without support", {0, 1, 1, 0}, {1, 1, 1, 1}, {0, 1, 2}, 3,
       R"({"accuracy":0.75,"f1_macro":0.8333333333333333,"f1_weighted":0.8333333333333333,)"
       R"("per_class":[{"class":0,"f1":1.0,"precision":1.0,"recall":1.0,"support":2},)"
       R"({"class":1,"f1":0.6666666666666666,"precision":1.0,"recall":0.5,"support":2},)"
       R"({"class":2,"f1":0.0,"precision":0.0,"recall":0.0,"support":0}],"test_count":4})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluation_report_json(evaluate(c.labels, c.mask, c.predicted, c.classes)), c.json);
  }
}

TEST(TrainingJob, SelectionStatsAndAccuracyTexts) {
  ml::TrialSummary best;
  best.model_kind = "gcn-2layer";
  best.hidden = 16;
  best.val_acc = 0.0f;
  best.test_acc = 0.85f;
  best.final_loss = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(selection_stats_json(best), R"({"finalLoss":0.0,"testAcc":0.8500000238418579,"valAcc":0.0})");
  best.final_loss = std::numeric_limits<float>::infinity();
  best.val_acc = 1.0f;
  EXPECT_EQ(selection_stats_json(best), R"({"finalLoss":0.0,"testAcc":0.8500000238418579,"valAcc":1.0})");
  EXPECT_EQ(four_digits(0.5f), "0.5000");
  EXPECT_EQ(four_digits(0.85f), "0.8500");
  EXPECT_EQ(four_digits(1.0f), "1.0000");

  TrainingJob job;
  job.model_name = "m";
  job.graph_stats = {10, 30, 8, 2, 5, 1, 2};
  EXPECT_EQ(model_info_json(job, best),
            R"({"bestCandidate":"gcn-2layer","bestHidden":16,"edgeCount":30,"labelledNodes":8,)"
            R"("modelName":"m","modelType":"NodeClassification","nodeCount":10,"numClasses":2,)"
            R"("testSamples":2,"trainSamples":5,"valSamples":1})");
}

TrainingJob classes_job(std::uint64_t hidden) {
  core::GraphStore store;
  core::build_sample_graph(store, "classes:300:2");
  TrainingJob job;
  job.feature_properties = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
  BuiltTrainingGraph built = build_training_graph(store, job.feature_properties, "class");
  job.graph = std::move(built.graph);
  job.graph_stats = built.summary;
  job.config.name = "p";
  job.config = ml::add_model_candidate(std::move(job.config), ml::CandidateKind::Gcn, hidden);
  job.job_id = "job-1";
  job.target_property = "class";
  job.model_name = "m";
  return job;
}

TEST(TrainingJob, CompletedJobStoresTheModelFirst) {
  TrainingJobStore jobs;
  ModelStore models;
  jobs.start("job-1");
  const std::atomic<bool> cancelled{false};
  TrainingJob job = classes_job(16);
  const TrainingGraphSummary stats = job.graph_stats;
  run_training_job(std::move(job), cancelled, jobs, models);

  const std::optional<JobRecord> record = jobs.get("job-1");
  ASSERT_TRUE(record);
  const auto* done = std::get_if<JobCompleted>(&record->state);
  ASSERT_NE(done, nullptr) << job_state_name(record->state);
  EXPECT_EQ(done->model_name, "m");
  const CypherValue info = json_object_to_map(done->model_info);
  EXPECT_EQ(info.as_map().at("bestHidden").as_int(), 16);
  EXPECT_EQ(info.as_map().at("nodeCount").as_int(), 300);
  EXPECT_EQ(info.as_map().at("testSamples").as_int(), static_cast<std::int64_t>(stats.test_samples));
  const CypherValue selection = json_object_to_map(done->selection_stats);
  EXPECT_GE(selection.as_map().at("testAcc").as_float(), 0.9);

  const std::optional<ModelEntry> model = models.get("m");
  ASSERT_TRUE(model);
  const auto& md = model->info.metadata;
  EXPECT_EQ(md.size(), 9u);
  EXPECT_EQ(md.at("architecture"), "gcn-2layer");
  EXPECT_EQ(md.at("pipeline"), "p");
  EXPECT_EQ(md.at("targetProperty"), "class");
  EXPECT_EQ(md.at("featureProperties"), "f0,f1,f2,f3,f4,f5,f6,f7");
  EXPECT_EQ(md.at("labelledNodes"), "300");
  EXPECT_EQ(md.at("trainMillis"), std::to_string(done->train_millis));
  EXPECT_EQ(md.at("accuracy").size(), 6u);  // 0.dddd or 1.0000
  // The report judges the run's own test nodes: the same nodes as the "accuracy" figure.
  const CypherValue metrics = json_object_to_map(md.at("metrics"));
  EXPECT_EQ(four_digits(static_cast<float>(metrics.as_map().at("accuracy").as_float())), md.at("accuracy"));
  EXPECT_EQ(metrics.as_map().at("test_count").as_int(), 90);  // 30% of 300
}

TEST(TrainingJob, FailuresEndTheJobAndStoreNothing) {
  struct Case {
    const char* name;
    void (*change)(TrainingJob&);
    bool cancel;
    const char* message;  // a prefix
  };
  const std::vector<Case> cases = {
      {"no candidates", [](TrainingJob& j) { j.config.candidates.clear(); }, false,
       "pipeline has no model candidates — call add_model_candidate at least once"},
      {"cancelled", [](TrainingJob&) {}, true, "training cancelled before all candidates finished"},
      {"graph and labels disagree", [](TrainingJob& j) { j.graph.labels.pop_back(); }, false, ""},
      {"train fraction past the labelled nodes", [](TrainingJob& j) { j.config.train_fraction = 2.0f; }, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrainingJobStore jobs;
    ModelStore models;
    jobs.start("job-1");
    const std::atomic<bool> cancelled{c.cancel};
    TrainingJob job = classes_job(8);
    c.change(job);
    run_training_job(std::move(job), cancelled, jobs, models);
    const std::optional<JobRecord> record = jobs.get("job-1");
    ASSERT_TRUE(record);
    const auto* failed = std::get_if<JobFailed>(&record->state);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message.rfind(c.message, 0), 0u) << failed->message;
    EXPECT_FALSE(failed->message.empty());
    EXPECT_EQ(models.size(), 0u);
  }
}

// A model stored under the job's name while the job ran is replaced only if it is the starter's,
// or the starter could administer; else the job fails and the model stays.
TEST(TrainingJob, AModelOfAnotherUserStoredMeanwhileIsKept) {
  using Owner = ml::ModelOwner;
  struct Case {
    const char* name;
    std::optional<Owner> held;  // the stored model's owner
    Owner starter;
    bool administers;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"the starter's own", Owner{"eddy", false}, Owner{"eddy", false}, false, true},
      {"another user's", Owner{"ada", false}, Owner{"eddy", false}, false, false},
      {"the same name by the API key", Owner{"eddy", true}, Owner{"eddy", false}, false, false},
      {"one without an owner", std::nullopt, Owner{"eddy", false}, false, false},
      {"another user's, by an administrator", Owner{"ada", false}, Owner{"root", false}, true,
       true},
      {"one without an owner, by an administrator", std::nullopt, Owner{"root", false}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrainingJobStore jobs;
    ModelStore models;
    ModelEntry held;
    held.model_kind = "held";
    held.owner = c.held;
    models.insert("m", held);
    jobs.start("job-1");
    const std::atomic<bool> cancelled{false};
    TrainingJob job = classes_job(4);
    job.config.epochs = 2;
    job.owner = c.starter;
    job.owner_administers = c.administers;
    run_training_job(std::move(job), cancelled, jobs, models);
    const std::optional<JobRecord> record = jobs.get("job-1");
    ASSERT_TRUE(record);
    const std::optional<ModelEntry> now = models.get("m");
    ASSERT_TRUE(now);
    if (c.replaced) {
      EXPECT_NE(std::get_if<JobCompleted>(&record->state), nullptr)
          << job_state_name(record->state);
      EXPECT_EQ(now->owner, c.starter);
      EXPECT_EQ(now->model_kind, "gcn-2layer");
    } else {
      const auto* failed = std::get_if<JobFailed>(&record->state);
      ASSERT_NE(failed, nullptr) << job_state_name(record->state);
      EXPECT_EQ(failed->message, "model 'm' belongs to another user");
      EXPECT_EQ(*now, held);
    }
  }
}

}  // namespace
}  // namespace lumivale::ml_procedures

namespace lumivale::ml_procedures {
namespace {

// The catalogue changes while a job runs, made between its start and its store: the job stores
// its model for the user who started it only while that user still exists (not dropped, even if
// created again), and replaces another's model only with the right to administer as it stands
// when it stores.
TEST(TrainingJob, UserChangesWhileTheJobRunsAreHeldAtStoreTime) {
  using Owner = ml::ModelOwner;
  struct Case {
    const char* name;
    Owner starter;
    bool administers;                   // when the job was started
    std::vector<std::string> released;  // users dropped or created while the job ran
    bool admin_now;                     // whether the starter administers at store time
    std::optional<Owner> held;          // a model stored under the name meanwhile
    const char* failure;                // the job's error, or none when it stores its model
  };
  const char* const kGone = "training failed: the user 'eddy' who started it no longer exists";
  const char* const kOther = "model 'm' belongs to another user";
  const std::vector<Case> cases = {
      {"nothing changed", Owner{"eddy", false}, false, {}, false, std::nullopt, nullptr},
      {"another user dropped",
       Owner{"eddy", false},
       false,
       {"ada", "eddy2"},
       false,
       std::nullopt,
       nullptr},
      {"the starter dropped", Owner{"eddy", false}, false, {"eddy"}, false, std::nullopt, kGone},
      {"the starter dropped and created again",
       Owner{"eddy", false},
       false,
       {"eddy", "eddy"},
       false,
       std::nullopt,
       kGone},
      {"the starter dropped, its own model held",
       Owner{"eddy", false},
       false,
       {"eddy"},
       false,
       Owner{"eddy", false},
       kGone},
      {"an administrator dropped",
       Owner{"eddy", false},
       true,
       {"eddy"},
       true,
       Owner{"ada", false},
       kGone},
      {"the API key's holder shown as a dropped name",
       Owner{"eddy", true},
       false,
       {"eddy"},
       false,
       std::nullopt,
       nullptr},
      {"an administrator still one",
       Owner{"root", false},
       true,
       {},
       true,
       Owner{"ada", false},
       nullptr},
      {"an administrator no longer one",
       Owner{"root", false},
       true,
       {},
       false,
       Owner{"ada", false},
       kOther},
      {"an administrator no longer one, a model without owner",
       Owner{"root", false},
       true,
       {},
       false,
       std::optional<Owner>(Owner{}),
       kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool admin_now = c.admin_now;
    cypher::session::replace_admin_check_for_testing(
        [admin_now](const cypher::session::Principal&) { return admin_now; });
    TrainingJobStore jobs;
    ModelStore models;
    ModelEntry held;
    held.model_kind = "held";
    if (c.held) {
      // A default owner stands for a model read from a file that recorded none.
      if (c.held->user) held.owner = c.held;
      models.insert("m", held);
    }
    jobs.start("job-1");
    const std::atomic<bool> cancelled{false};
    TrainingJob job = classes_job(4);
    job.config.epochs = 2;
    job.owner = c.starter;
    job.owner_administers = c.administers;
    job.owner_mark = cypher::session::owner_release_mark();
    for (const std::string& user : c.released) cypher::session::note_owner_release(user);
    run_training_job(std::move(job), cancelled, jobs, models);
    cypher::session::replace_admin_check_for_testing({});

    const std::optional<JobRecord> record = jobs.get("job-1");
    ASSERT_TRUE(record);
    const std::optional<ModelEntry> now = models.get("m");
    if (c.failure == nullptr) {
      EXPECT_NE(std::get_if<JobCompleted>(&record->state), nullptr)
          << job_state_name(record->state);
      ASSERT_TRUE(now);
      EXPECT_EQ(now->owner, c.starter);
      EXPECT_EQ(now->model_kind, "gcn-2layer");
      continue;
    }
    const auto* failed = std::get_if<JobFailed>(&record->state);
    ASSERT_NE(failed, nullptr) << job_state_name(record->state);
    EXPECT_EQ(failed->message.rfind(c.failure, 0), 0u) << failed->message;
    // Nothing of the job is kept: the model held before stays as it was.
    if (c.held) {
      ASSERT_TRUE(now);
      EXPECT_EQ(*now, held);
    } else {
      EXPECT_FALSE(now);
    }
  }
}

}  // namespace
}  // namespace lumivale::ml_procedures
