// The periodic job scheduler and its procedures, against a recording write-query hook and a
// 20 ms second: how often and with whose identity jobs run, replacement and cancellation, the
// failure line, the thread limit, shutdown, and the inline run of a process without a hook.
// Every wait is a bounded poll on what the hook recorded or on a job's flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoc/periodic/scheduler.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/principal.h"
#include "cypher/session/session.h"
#include "cypher/session/write_query_hook.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cypher {
namespace {

using lumivale::apoc::scheduler::PeriodicJob;
using session::WriteQueryRequest;

// Polls `done` every 2 ms for at most 10 s (long enough for a loaded sanitizer build).
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the hook saw, and how it answers: a text holding "FAIL" fails with "boom", one holding
// "BLOCK" waits until released.
struct Recorder {
  std::mutex lock;
  std::condition_variable released_cv;
  std::vector<WriteQueryRequest> requests;
  bool released = false;
  std::atomic<int> blocked{0};

  std::optional<std::string> run(const WriteQueryRequest& request) {
    std::unique_lock guard(lock);
    requests.push_back(request);
    if (request.text.find("BLOCK") != std::string::npos) {
      ++blocked;
      released_cv.wait(guard, [&] { return released; });
    }
    if (request.text.find("FAIL") != std::string::npos) return std::string("boom");
    return std::nullopt;
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return requests.size();
  }
  void release() {
    std::lock_guard guard(lock);
    released = true;
    released_cv.notify_all();
  }
};

std::string names(const std::vector<PeriodicJob>& jobs) {
  std::string out;
  for (const PeriodicJob& j : jobs) out += (out.empty() ? "" : ",") + j.name;
  return out;
}

struct PeriodicJobs : ::testing::Test {
  void SetUp() override {
    lumivale::apoc::scheduler::set_second_for_testing(std::chrono::milliseconds(20));
    lumivale::apoc::scheduler::reset_for_testing();
    session::replace_write_query_hook_for_testing(
        [r = recorder](const WriteQueryRequest& request) { return r->run(request); });
  }
  void TearDown() override {
    recorder->release();
    lumivale::apoc::scheduler::reset_for_testing();
    lumivale::apoc::scheduler::fail_thread_starts_for_testing(false);
    session::set_session_database(std::nullopt);
    session::set_session_user(std::nullopt);
    session::set_session_by_api_key(false);
    session::replace_admin_check_for_testing(nullptr);
  }

  std::string run(const std::string& query) {
    std::string out;
    try {
      for (const auto& record : session::execute_query(graph, query, {}).records) {
        if (!out.empty()) out += " ";
        out += values::fmt_value(CypherValue::list(record));
      }
    } catch (const CypherError& e) {
      out = std::string("error: ") + e.what();
    }
    return out;
  }

  // The hook outlives the test: a job thread of a failed test may still hold it.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  core::GraphStore graph;
};

TEST_F(PeriodicJobs, SubmitRunsOnceAsTheSubmittingStatementsUserOnItsDatabase) {
  session::set_session_database("b");
  session::set_session_user("ann");
  EXPECT_EQ(run("CALL apoc.periodic.submit('j', 'CREATE (:X)') YIELD name, delay, rate "
                "RETURN name, delay, rate"),
            R"(["j", 0, 0])");
  const std::vector<PeriodicJob> listed = lumivale::apoc::scheduler::list_jobs();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(eventually([&] { return listed[0].done->load(); }));
  ASSERT_EQ(recorder->count(), 1u);
  EXPECT_EQ(recorder->requests[0].text, "CREATE (:X)");
  EXPECT_EQ(recorder->requests[0].database, "b");
  EXPECT_EQ(recorder->requests[0].user, "ann");
  EXPECT_FALSE(recorder->requests[0].by_api_key);
  // A finished job stays listed until cancelled; cancelling it returns both flags set.
  EXPECT_EQ(run("CALL apoc.periodic.cancel('j') YIELD name, done, cancelled "
                "RETURN name, done, cancelled"),
            R"(["j", true, true])");
  EXPECT_EQ(run("CALL apoc.periodic.cancel('j') YIELD name RETURN name"), "");
  EXPECT_EQ(names(lumivale::apoc::scheduler::list_jobs()), "");
  EXPECT_FALSE(lumivale::apoc::scheduler::cancel_job("j"));
}

TEST_F(PeriodicJobs, AJobOfTheKeyHolderRunsWithTheKeyWhateverItsName) {
  session::set_session_user("api-user");
  session::set_session_by_api_key(true);
  EXPECT_EQ(run("CALL apoc.periodic.submit('k', 'CREATE (:X)') YIELD name RETURN name"),
            R"(["k"])");
  // A later statement of the thread is no longer the key holder's; the job keeps what it was given.
  session::set_session_by_api_key(false);
  EXPECT_EQ(run("CALL apoc.periodic.submit('n', 'CREATE (:Y)') YIELD name RETURN name"),
            R"(["n"])");
  ASSERT_TRUE(eventually([&] { return recorder->count() == 2; }));
  std::vector<std::pair<std::string, bool>> seen;
  for (const WriteQueryRequest& r : recorder->requests) seen.emplace_back(r.text, r.by_api_key);
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, bool>> expected = {{"CREATE (:X)", true},
                                                              {"CREATE (:Y)", false}};
  EXPECT_EQ(seen, expected);
  for (const WriteQueryRequest& r : recorder->requests) EXPECT_EQ(r.user, "api-user");
}

TEST_F(PeriodicJobs, RepeatRunsEveryPeriodUntilCancelled) {
  const PeriodicJob job = lumivale::apoc::scheduler::submit_job(graph, "r", "CREATE (:Tick)", 0, 1);
  ASSERT_TRUE(eventually([&] { return recorder->count() >= 3; }));
  EXPECT_FALSE(job.done->load());
  const std::optional<PeriodicJob> cancelled = lumivale::apoc::scheduler::cancel_job("r");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled->load());
  const std::size_t at_cancel = recorder->count();
  // Cancelling wakes the waiting thread, which ends; a run that had passed its check may finish.
  ASSERT_TRUE(eventually([&] { return job.done->load(); }));
  EXPECT_LE(recorder->count(), at_cancel + 1);
  for (const WriteQueryRequest& r : recorder->requests) EXPECT_EQ(r.text, "CREATE (:Tick)");
}

TEST_F(PeriodicJobs, ResubmittingANameCancelsTheOldJob) {
  const PeriodicJob first =
      lumivale::apoc::scheduler::submit_job(graph, "a", "RETURN 'first'", 1000, 0);
  lumivale::apoc::scheduler::submit_job(graph, "b", "RETURN 'b'", 1000, 0);
  const PeriodicJob second =
      lumivale::apoc::scheduler::submit_job(graph, "a", "RETURN 'second'", 0, 0);
  EXPECT_TRUE(first.cancelled->load());
  ASSERT_TRUE(eventually([&] { return first.done->load() && second.done->load(); }));
  ASSERT_EQ(recorder->count(), 1u) << "the old job never ran";
  EXPECT_EQ(recorder->requests[0].text, "RETURN 'second'");
  const std::vector<PeriodicJob> listed = lumivale::apoc::scheduler::list_jobs();
  EXPECT_EQ(names(listed), "a,b");
  EXPECT_EQ(listed[0].done, second.done) << "the listed a is the new job";
}

// A writer may not swap or stop an administrator's job (it would run the writer's statement in
// the administrator's place); its own jobs, and every job for an administrator, stay its to change.
TEST_F(PeriodicJobs, OnlyAnAdministratorReplacesOrCancelsAnAdministratorsJob) {
  session::replace_admin_check_for_testing(
      [](const session::Principal& caller) { return caller.user == "boss"; });
  const auto as = [&](const char* user, const std::string& query) {
    session::set_session_user(std::string(user));
    return run(query);
  };
  const char* refused = "error: semantic error: admin privilege required";
  ASSERT_EQ(
      as("boss", "CALL apoc.periodic.repeat('nightly', 'RETURN 1', 1000) YIELD name RETURN name"),
      R"(["nightly"])");
  ASSERT_EQ(as("ed", "CALL apoc.periodic.repeat('mine', 'RETURN 2', 1000) YIELD name RETURN name"),
            R"(["mine"])");
  struct Case {
    const char* user;
    const char* query;
    const char* answer;
  };
  const Case cases[] = {
      {"ed", "CALL apoc.periodic.submit('nightly', 'CREATE (:Mine)') YIELD name RETURN name",
       refused},
      {"ed", "CALL apoc.periodic.repeat('nightly', 'CREATE (:Mine)', 1) YIELD name RETURN name",
       refused},
      {"ed", "CALL apoc.periodic.cancel('nightly') YIELD name RETURN name", refused},
      {"ed",
       "CALL apoc.cypher.doIt(\"CALL apoc.periodic.cancel('nightly') YIELD name RETURN name\", {})",
       refused},
      {"ed", "CALL apoc.periodic.repeat('mine', 'RETURN 3', 1000) YIELD name RETURN name",
       R"(["mine"])"},
      {"boss", "CALL apoc.periodic.cancel('mine') YIELD name RETURN name", R"(["mine"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(as(c.user, c.query), c.answer) << c.user << ": " << c.query;
  // The administrator's job is the one it submitted, still waiting for its next run.
  const std::vector<PeriodicJob> jobs = lumivale::apoc::scheduler::list_jobs();
  ASSERT_EQ(names(jobs), "nightly");
  EXPECT_FALSE(jobs[0].cancelled->load());
  EXPECT_EQ(jobs[0].user, "boss");
  EXPECT_EQ(as("boss", "CALL apoc.periodic.cancel('nightly') YIELD name RETURN name"),
            R"(["nightly"])");
}

TEST_F(PeriodicJobs, CountdownRunsOnceAfterItsDelay) {
  const PeriodicJob job = lumivale::apoc::scheduler::submit_job(graph, "c", "CREATE (:Late)", 2, 0);
  ASSERT_TRUE(eventually([&] { return job.done->load(); }));
  EXPECT_EQ(recorder->count(), 1u);
  // Cancelled while it waits, a countdown never runs.
  const PeriodicJob waiting =
      lumivale::apoc::scheduler::submit_job(graph, "w", "CREATE (:Never)", 1000, 0);
  lumivale::apoc::scheduler::cancel_job("w");
  ASSERT_TRUE(eventually([&] { return waiting.done->load(); }));
  EXPECT_EQ(recorder->count(), 1u);
}

TEST_F(PeriodicJobs, AFailingRunIsReportedOnceAndEndsTheJob) {
  ::testing::internal::CaptureStderr();
  const PeriodicJob job = lumivale::apoc::scheduler::submit_job(graph, "j", "RETURN 'FAIL'", 0, 1);
  const bool ended = eventually([&] { return job.done->load(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(err, "apoc.periodic job `j` failed: boom\n");
  EXPECT_EQ(recorder->count(), 1u) << "a failing repeat does not run again";
  EXPECT_FALSE(job.cancelled->load());
}

TEST_F(PeriodicJobs, ListingIsSortedByNameBytes) {
  for (const char* name : {"b", "ab", "a", "B", "a"})
    lumivale::apoc::scheduler::register_job(name, 0, 0);
  EXPECT_EQ(names(lumivale::apoc::scheduler::list_jobs()), "B,a,ab,b");
  EXPECT_EQ(run("UNWIND [1, 2] AS i CALL apoc.periodic.list() YIELD name RETURN i, name"),
            R"([1, "B"] [1, "a"] [1, "ab"] [1, "b"] [2, "B"] [2, "a"] [2, "ab"] [2, "b"])");
  EXPECT_FALSE(lumivale::apoc::scheduler::cancel_job("A"));  // names are case-sensitive
}

TEST_F(PeriodicJobs, ProceduresFollowTheirArgumentRules) {
  struct Case {
    const char* query;
    const char* expected;
  };
  const char* row = " YIELD name, delay, rate RETURN name, delay, rate";
  const Case cases[] = {
      {"CALL apoc.periodic.repeat('r', 'RETURN 1', 0)", R"(["r", 0, 1])"},
      {"CALL apoc.periodic.repeat('r', 'RETURN 1', -5)", R"(["r", 0, 1])"},
      {"CALL apoc.periodic.repeat('r', 'RETURN 1', 1)", R"(["r", 0, 1])"},
      {"CALL apoc.periodic.repeat('r', 'RETURN 1', 2.5)", R"(["r", 0, 1])"},
      {"CALL apoc.periodic.repeat('r', 'RETURN 1', null)", R"(["r", 0, 1])"},
      {"CALL apoc.periodic.repeat('r', 'RETURN 1', 1000)", R"(["r", 0, 1000])"},
      {"CALL apoc.periodic.countdown('c', 'RETURN 1', 3000)", R"(["c", 3000, 0])"},
      {"CALL apoc.periodic.countdown('c', 'RETURN 1', 0)", R"(["c", 0, 0])"},
      {"CALL apoc.periodic.countdown('c', 'RETURN 1', -2)", R"(["c", 0, 0])"},
      {"CALL apoc.periodic.countdown('c', 'RETURN 1', 2.0)", R"(["c", 0, 0])"},
      // Arguments past the second are never read by submit.
      {"CALL apoc.periodic.submit('s', 'RETURN 1', 1 / 0)", R"(["s", 0, 0])"},
      // Names or statements that are not Strings: no row, nothing registered.
      {"CALL apoc.periodic.submit(null, 'RETURN 1')", ""},
      {"CALL apoc.periodic.submit('n', 42)", ""},
      {"CALL apoc.periodic.cancel(7)", ""},
      {"CALL apoc.periodic.cancel('absent')", ""},
      {"CALL apoc.periodic.submit('x')",
       "error: semantic error: apoc.periodic.submit is missing argument 2"},
      {"CALL apoc.periodic.repeat('x', 'RETURN 1')",
       "error: semantic error: apoc.periodic.repeat is missing argument 3"},
      {"CALL apoc.periodic.countdown()",
       "error: semantic error: apoc.periodic.countdown is missing argument 1"},
      {"CALL apoc.periodic.cancel()",
       "error: semantic error: apoc.periodic.cancel is missing argument 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(std::string(c.query) + row), c.expected) << c.query;
  EXPECT_EQ(names(lumivale::apoc::scheduler::list_jobs()), "c,r,s");
}

TEST_F(PeriodicJobs, ASyntaxErrorRegistersNothing) {
  const std::string answer = run("CALL apoc.periodic.repeat('bad', 'CREATE (', 1)");
  EXPECT_EQ(answer.rfind("error: syntax error at position", 0), 0u) << answer;
  EXPECT_EQ(names(lumivale::apoc::scheduler::list_jobs()), "");
  // Three input rows under one name: three registrations, each replacing the one before.
  EXPECT_EQ(run("UNWIND [1, 2, 3] AS i CALL apoc.periodic.countdown('same', 'RETURN 1', 1000) "
                "YIELD name RETURN i, name"),
            R"([1, "same"] [2, "same"] [3, "same"])");
  const std::vector<PeriodicJob> listed = lumivale::apoc::scheduler::list_jobs();
  ASSERT_EQ(names(listed), "same");
  EXPECT_FALSE(listed[0].cancelled->load());
}

TEST_F(PeriodicJobs, TheJobBeyondTheThreadLimitIsRefusedBeforeItIsRegistered) {
  std::vector<PeriodicJob> jobs;
  for (std::size_t i = 0; i < lumivale::apoc::scheduler::kMaxJobThreads; ++i) {
    jobs.push_back(lumivale::apoc::scheduler::submit_job(graph, "job" + std::to_string(i),
                                                         "RETURN 1", 100000, 0));
  }
  try {
    lumivale::apoc::scheduler::submit_job(graph, "one-more", "RETURN 1", 100000, 0);
    ADD_FAILURE() << "the job beyond the limit started";
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(), "runtime error: apoc.periodic: too many running jobs (at most 1024)");
  }
  EXPECT_EQ(lumivale::apoc::scheduler::list_jobs().size(),
            lumivale::apoc::scheduler::kMaxJobThreads);
  // Every waiting job is woken and stops.
  lumivale::apoc::scheduler::shutdown_jobs();
  for (const PeriodicJob& j : jobs) EXPECT_TRUE(j.done->load() && j.cancelled->load()) << j.name;
  EXPECT_EQ(recorder->count(), 0u);
  // A finished thread frees its place: after a restart the limit counts only live threads.
  lumivale::apoc::scheduler::reset_for_testing();
  const PeriodicJob quick = lumivale::apoc::scheduler::submit_job(graph, "quick", "RETURN 2", 0, 0);
  EXPECT_TRUE(eventually([&] { return quick.done->load(); }));
}

TEST_F(PeriodicJobs, AThreadThatCannotStartLeavesNoJob) {
  lumivale::apoc::scheduler::register_job("kept", 0, 0);
  lumivale::apoc::scheduler::fail_thread_starts_for_testing(true);
  const std::string answer = run("CALL apoc.periodic.submit('j', 'RETURN 1')");
  EXPECT_EQ(answer.rfind("error: runtime error: apoc.periodic: cannot start job thread: ", 0), 0u)
      << answer;
  EXPECT_EQ(names(lumivale::apoc::scheduler::list_jobs()), "kept");
}

TEST_F(PeriodicJobs, ShutdownWaitsForARunningStatementAndStopsWaitingOnes) {
  const PeriodicJob running =
      lumivale::apoc::scheduler::submit_job(graph, "run", "RETURN 'BLOCK'", 0, 0);
  const PeriodicJob waiting =
      lumivale::apoc::scheduler::submit_job(graph, "wait", "RETURN 1", 0, 100000);
  ASSERT_TRUE(eventually([&] { return recorder->blocked.load() == 1; }));
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    lumivale::apoc::scheduler::shutdown_jobs();
    returned = true;
  });
  // The waiting job is woken and ends while the running statement goes on.
  ASSERT_TRUE(eventually([&] { return waiting.done->load(); }));
  EXPECT_FALSE(returned.load());
  EXPECT_FALSE(running.done->load()) << "a running statement is never interrupted";
  recorder->release();
  stopper.join();
  EXPECT_TRUE(running.done->load());
  EXPECT_EQ(recorder->count(), 1u);
  // After shutdown nothing starts.
  const std::string answer = run("CALL apoc.periodic.submit('late', 'RETURN 1')");
  EXPECT_EQ(answer.rfind("error: runtime error: apoc.periodic: cannot start job thread", 0), 0u)
      << answer;
}

TEST_F(PeriodicJobs, WithoutAHookTheStatementRunsOnceInsideTheCall) {
  session::replace_write_query_hook_for_testing(nullptr);
  EXPECT_EQ(run("CALL apoc.periodic.repeat('r', 'CREATE (:X)', 5) YIELD name, rate, done "
                "RETURN name, rate, done"),
            R"(["r", 5, true])");
  EXPECT_EQ(run("MATCH (x:X) RETURN count(x)"), "[1]");
  EXPECT_EQ(run("CALL apoc.periodic.countdown('c', 'CREATE (:X)', 1000) YIELD done RETURN done"),
            "[true]");
  EXPECT_EQ(run("MATCH (x:X) RETURN count(x)"), "[2]");
  // Its failure is printed as a background one would be; the call succeeds.
  ::testing::internal::CaptureStderr();
  const std::string answer =
      run("CALL apoc.periodic.submit('f', 'RETURN 1 / 0') YIELD name, done RETURN name, done");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, R"(["f", true])");
  EXPECT_EQ(err, "apoc.periodic job `f` failed: type error: division by zero\n");
  EXPECT_EQ(recorder->count(), 0u);
}

}  // namespace
}  // namespace lumivale::cypher
