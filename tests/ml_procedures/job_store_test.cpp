#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ml_procedures/job_runner.h"
#include "ml_procedures/job_store.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

// Training jobs any test of this program started are cancelled and joined before it exits.
class ShutdownTrainingJobs : public ::testing::Environment {
 public:
  void TearDown() override { shutdown_training_jobs(); }
};
[[maybe_unused]] ::testing::Environment* const shutdown_environment =
    ::testing::AddGlobalTestEnvironment(new ShutdownTrainingJobs);

// A clock the test moves by hand.
struct ManualClock {
  std::atomic<std::uint64_t> now{1000};
  TrainingJobStore::Clock clock() {
    return [this] { return now.load(); };
  }
};

TEST(TrainingJobStore, RecordsStatesAndKeepsTheStart) {
  ManualClock t;
  TrainingJobStore store(t.clock());
  store.start("job-1");
  EXPECT_EQ(store.get("job-1"), (JobRecord{JobRunning{}, 1000}));
  EXPECT_EQ(store.elapsed_seconds("job-1"), 0u);

  t.now = 1005;
  const JobCompleted done{"{\"modelName\":\"m\"}", "{\"valAcc\":0.5}", "m", 1234};
  store.update_job_status("job-1", done);
  EXPECT_EQ(store.get("job-1"), (JobRecord{done, 1000}));
  EXPECT_EQ(job_state_name(store.get("job-1")->state), "completed");
  // Elapsed time keeps growing after the end.
  EXPECT_EQ(store.elapsed_seconds("job-1"), 5u);
  t.now = 1009;
  EXPECT_EQ(store.elapsed_seconds("job-1"), 9u);

  // A later start of the same id resets the record to running with a new start.
  store.start("job-1");
  EXPECT_EQ(store.get("job-1"), (JobRecord{JobRunning{}, 1009}));
  store.update_job_status("job-1", JobFailed{"no candidates"});
  EXPECT_EQ(job_state_name(store.get("job-1")->state), "failed");
  // A final state may be replaced again.
  store.update_job_status("job-1", JobFailed{"second"});
  EXPECT_EQ(std::get<JobFailed>(store.get("job-1")->state).message, "second");
}

TEST(TrainingJobStore, UnknownIdsAndAClockBehindTheStart) {
  ManualClock t;
  TrainingJobStore store(t.clock());
  store.update_job_status("ghost", JobFailed{"x"});
  EXPECT_EQ(store.get("ghost"), std::nullopt);
  EXPECT_EQ(store.elapsed_seconds("ghost"), 0u);
  store.start("job");
  t.now = 10;  // the clock went back
  EXPECT_EQ(store.elapsed_seconds("job"), 0u);
}

TEST(TrainingJobStore, JsonObjectToMap) {
  using V = CypherValue;
  struct Case {
    const char* text;
    V::Map expected;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[1,2]})", {{"a", V::integer(1)}, {"b", V::string("[1,2]")}}},
      {R"({"big":18446744073709551615,"max":9223372036854775807,"neg":-9223372036854775808})",
       {{"big", V::floating(18446744073709551615.0)},
        {"max", V::integer(std::numeric_limits<std::int64_t>::max())},
        {"neg", V::integer(std::numeric_limits<std::int64_t>::min())}}},
      {R"({"f":1.5,"e":1e2,"n":null,"t":true,"s":"x","o":{"k": [ ]}})",
       {{"f", V::floating(1.5)}, {"e", V::floating(100.0)}, {"n", V::null()}, {"t", V::boolean(true)},
        {"s", V::string("x")}, {"o", V::string("{\"k\":[]}")}}},
      {"[1,2]", {}},
      {"not json", {}},
      {"\"text\"", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const V got = json_object_to_map(c.text);
    ASSERT_TRUE(got.is(ValueKind::Map)) << c.text;
    const auto& map = got.as_map();
    ASSERT_EQ(map.size(), c.expected.size()) << c.text;
    for (const auto& [key, value] : c.expected) {
      auto it = map.find(key);
      ASSERT_NE(it, map.end()) << c.text << " " << key;
      EXPECT_EQ(it->second.kind(), value.kind()) << c.text << " " << key;
      switch (value.kind()) {
        case ValueKind::Bool: EXPECT_EQ(it->second.as_bool(), value.as_bool()) << key; break;
        case ValueKind::Integer: EXPECT_EQ(it->second.as_int(), value.as_int()) << key; break;
        case ValueKind::Float: EXPECT_EQ(it->second.as_float(), value.as_float()) << key; break;
        case ValueKind::String: EXPECT_EQ(it->second.as_string(), value.as_string()) << key; break;
        default: break;
      }
    }
  }
}

// A job that runs until it is let go or cancelled.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  void wait(const std::atomic<bool>& cancelled) {
    std::unique_lock<std::mutex> l(m);
    while (!open && !cancelled.load()) cv.wait_for(l, std::chrono::milliseconds(5));
  }
};

TEST(TrainingJobStore, RunnerBoundsTheJobsAndStartsMoreOnceOneEnds) {
  TrainingJobStore store;
  TrainingJobRunner runner(store, 2);
  Gate gate;
  auto job = [&store, &gate](std::string id) {
    return [&store, &gate, id](const std::atomic<bool>& cancelled) {
      gate.wait(cancelled);
      store.update_job_status(id, JobCompleted{"{}", "{}", id, 1});
    };
  };
  EXPECT_EQ(runner.start("a", job("a")), std::nullopt);
  EXPECT_EQ(runner.start("b", job("b")), std::nullopt);
  EXPECT_EQ(runner.start("c", job("c")), "2 training jobs are running; wait for one to finish");
  EXPECT_EQ(store.get("c"), std::nullopt);
  EXPECT_EQ(job_state_name(store.get("a")->state), "running");
  gate.release();
  runner.wait_idle();
  EXPECT_EQ(job_state_name(store.get("a")->state), "completed");
  EXPECT_EQ(runner.start("c", job("c")), std::nullopt);
  runner.wait_idle();
  EXPECT_EQ(job_state_name(store.get("c")->state), "completed");
  EXPECT_GE(default_max_training_jobs(), 2u);
}

TEST(TrainingJobStore, ShutdownCancelsAndJoinsRunningJobs) {
  TrainingJobStore store;
  TrainingJobRunner runner(store, 4);
  Gate never;
  std::atomic<int> ended{0};
  for (const char* id : {"x", "y", "z"}) {
    const std::string name = id;
    ASSERT_EQ(runner.start(name, [&, name](const std::atomic<bool>& cancelled) {
      never.wait(cancelled);
      store.update_job_status(name, JobFailed{"cancelled"});
      ++ended;
    }),
              std::nullopt);
  }
  runner.cancel_and_join();
  // Every job saw its flag and ended before the call returned.
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(runner.running(), 0u);
  EXPECT_EQ(std::get<JobFailed>(store.get("y")->state).message, "cancelled");
  EXPECT_EQ(runner.start("late", [](const std::atomic<bool>&) {}), "the server is shutting down");
  EXPECT_EQ(store.get("late"), std::nullopt);
}

TEST(TrainingJobStore, AThreadThatCannotStartFailsTheJob) {
  TrainingJobStore store;
  TrainingJobRunner runner(store, 2, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  bool ran = false;
  EXPECT_EQ(runner.start("j", [&ran](const std::atomic<bool>&) { ran = true; }), std::nullopt);
  EXPECT_FALSE(ran);
  const auto record = store.get("j");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(std::get<JobFailed>(record->state).message,
            "could not start the training thread: " +
                std::make_error_code(std::errc::resource_unavailable_try_again).message());
  // The failed start holds no slot.
  EXPECT_EQ(runner.running(), 0u);
}

}  // namespace
}  // namespace lumivale::ml_procedures
