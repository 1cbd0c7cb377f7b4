// The background-task table and the save route: time stamps, expiry by age since creation, the
// outcome fields, and a save that fails on the disk in both its forms.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/storage/database.h"
#include "core/storage/page_file.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "http_test_util.h"
#include "registry_test_util.h"
#include "server/blocking.h"
#include "server/http/tasks/task_table.h"
#include "server/http/time_stamp.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonObject;
using cypher::functions::JsonValue;
using std::chrono::steady_clock;

std::string json_text(const JsonValue& v) {
  std::string out;
  cypher::functions::write_json(out, v);
  return out;
}

JsonValue status_ok() {
  JsonObject o;
  o["status"] = JsonValue{std::string("ok")};
  return JsonValue{std::move(o)};
}

TEST(http_tasks, TimeStampsUseTheFewestExactFractionDigits) {
  using namespace std::chrono;
  // 2026-01-02T03:04:05Z
  const system_clock::time_point base{seconds(1'767'323'045)};
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "2026-01-02T03:04:05+00:00"},
      {milliseconds(100), "2026-01-02T03:04:05.100+00:00"},
      {microseconds(100), "2026-01-02T03:04:05.000100+00:00"},
      {nanoseconds(100), "2026-01-02T03:04:05.000000100+00:00"},
      {nanoseconds(123'456'700), "2026-01-02T03:04:05.123456700+00:00"},
      {nanoseconds(999'999'999), "2026-01-02T03:04:05.999999999+00:00"},
  };
  for (const auto& [offset, text] : cases) {
    EXPECT_EQ(rfc3339_utc(base + duration_cast<system_clock::duration>(offset)), text);
  }
  // Before the epoch the fraction still counts forward from the whole second below.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{} - milliseconds(1)),
            "1969-12-31T23:59:59.999+00:00");
}

TEST(http_tasks, ExpiryRemovesFinishedTasksAnHourAfterCreationOnly) {
  TaskTable tasks;
  const auto now = steady_clock::now();
  struct Case {
    const char* name;
    int outcome;  // 0 running, 1 completed, 2 failed, 3 completed and then failed
    std::chrono::seconds age;
    bool survives;
  };
  const Case cases[] = {
      {"completed 3599 s", 1, std::chrono::seconds(3599), true},
      {"completed 3600 s", 1, std::chrono::seconds(3600), false},
      {"failed 3600 s", 2, std::chrono::seconds(3600), false},
      {"failed 3599 s", 2, std::chrono::seconds(3599), true},
      {"running two hours", 0, std::chrono::hours(2), true},
      {"finished twice 3600 s", 3, std::chrono::seconds(3600), false},
      {"finished twice 10 s", 3, std::chrono::seconds(10), true},
      // A creation instant ahead of the clock counts as age zero.
      {"completed from the future", 1, std::chrono::seconds(-7200), true},
  };
  // All created first: each creation expires what is old already.
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) ids.push_back(tasks.create("save"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].outcome == 1 || cases[i].outcome == 3) tasks.complete(ids[i], status_ok());
    if (cases[i].outcome >= 2) tasks.fail(ids[i], "save failed: x");
    tasks.set_created_for_testing(ids[i], now - cases[i].age);
  }
  // Nothing but a creation expires tasks: reading leaves them all.
  for (const std::string& id : ids) EXPECT_TRUE(tasks.get(id)) << id;
  const std::string fresh = tasks.create("save");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(tasks.get(ids[i]).has_value(), cases[i].survives) << cases[i].name;
  }
  ASSERT_TRUE(tasks.get(fresh));
  EXPECT_EQ(tasks.get(fresh)->status, TaskStatus::Running);

  // Ageing the survivors past the hour removes them with the next creation, the running one
  // excepted; a second creation finds nothing more to remove.
  for (const std::string& id : ids) tasks.set_created_for_testing(id, now - std::chrono::hours(3));
  tasks.create("save");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(tasks.get(ids[i]).has_value(), cases[i].outcome == 0) << cases[i].name;
  }
  tasks.create("save");
  EXPECT_TRUE(tasks.get(fresh));
}

TEST(http_tasks, OutcomesSetTheirOwnFieldAndUnknownIdsChangeNothing) {
  TaskTable tasks;
  const std::string id = tasks.create("save");
  const std::string before = json_text(task_json(*tasks.get(id)));
  EXPECT_TRUE(before.starts_with(R"({"createdAt":")")) << before;
  EXPECT_TRUE(before.ends_with(
      R"(","error":null,"finishedAt":null,"id":")" + id +
      R"(","operation":"save","result":null,"status":"running"})"))
      << before;
  for (char c : id.substr(4)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;

  tasks.complete("tsk_0000000000000000", status_ok());
  tasks.fail("tsk_0000000000000000", "nope");
  tasks.complete(id.substr(0, 19), status_ok());  // ids compare whole
  EXPECT_FALSE(tasks.get("tsk_0000000000000000"));
  EXPECT_EQ(json_text(task_json(*tasks.get(id))), before);

  // Each outcome leaves the other's field: a record that completed and then failed keeps both.
  tasks.complete(id, status_ok());
  tasks.fail(id, "late failure");
  const TaskInfo both = *tasks.get(id);
  EXPECT_EQ(both.status, TaskStatus::Failed);
  ASSERT_TRUE(both.result);
  EXPECT_EQ(json_text(*both.result), R"({"status":"ok"})");
  EXPECT_EQ(both.error, "late failure");
  ASSERT_TRUE(both.finished_at);
  EXPECT_TRUE(both.finished_at->ends_with("+00:00"));
}

class http_tasks_save : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = registry::open_databases(dir_.path(), "main", std::nullopt).registry;
    registry_->save_all();
    state_ = testing::test_state();
    state_.registry = registry_;
    router_ = build_router(state_);
  }

  // Every write of the database's file fails from here on.
  static void break_disk(registry::DatabaseHandle& handle) {
    const_cast<core::PageFile*>(handle.database()->page_file())
        ->set_flush_hook([](core::FlushPoint, std::size_t) {
          throw std::runtime_error("injected failure");
        });
  }

  void add_node(registry::DatabaseHandle& handle) {
    core::WriteTx tx = handle.graph().begin_write();
    tx.create_node({"N"}, {});
    tx.commit();
    handle.set_modified();
  }

  HttpResponse post(const std::string& target) {
    return testing::send(*router_,
                         testing::request("POST", target, {{"x-api-key", testing::kTestKey}}));
  }

  registry::testing::TempDir dir_;
  std::shared_ptr<registry::DatabaseRegistry> registry_;
  HttpState state_;
  std::shared_ptr<const Router> router_;
};

// One failure per fixture: after a failed save the next one writes the whole file another way.
TEST_F(http_tasks_save, AFailingWriteAnswers500) {
  auto handle = registry_->default_database();
  add_node(*handle);
  break_disk(*handle);
  const HttpResponse r = post("/api/save");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"save failed: injected failure"})");
  EXPECT_TRUE(handle->modified()) << "the next save retries it";

  // The retry writes it and clears the flag.
  const HttpResponse again = post("/api/save?async=false&other=1");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, R"({"status":"ok"})");
  EXPECT_FALSE(handle->modified());
}

TEST_F(http_tasks_save, AFailingWriteFailsTheBackgroundTask) {
  auto handle = registry_->default_database();
  add_node(*handle);
  break_disk(*handle);
  const HttpResponse r = post("/api/save?async=true");
  ASSERT_EQ(r.status, 202) << r.body;
  const std::string id = r.body.substr(std::string(R"({"taskId":")").size(), 20);
  EXPECT_EQ(r.body, R"({"taskId":")" + id + R"("})");
  wait_for_blocking_tasks();
  std::optional<TaskInfo> task = state_.tasks->get(id);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->status, TaskStatus::Failed);
  EXPECT_EQ(task->error, "save failed: injected failure");
  EXPECT_FALSE(task->result);
  EXPECT_EQ(task->operation, "save");
  EXPECT_TRUE(handle->modified());
}

TEST_F(http_tasks_save, ABadAsyncValueIsRefusedBeforeAnyWork) {
  add_node(*registry_->default_database());
  for (const char* target : {"/api/save?async=1", "/api/save?async=TRUE", "/api/save?async=",
                             "/api/save?async=true&async=false"}) {
    const HttpResponse r = post(target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
  }
  EXPECT_TRUE(registry_->default_database()->modified()) << "nothing was saved";
}

}  // namespace
}  // namespace lumivale::server::http
