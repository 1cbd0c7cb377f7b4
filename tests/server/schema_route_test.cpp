// The schema route through the router on an in-memory database filled by the query route: every
// member and row shape, the kinds of first values, the index and constraint rows with their kind
// texts, the refusals, and the registry rows whose ids have no name.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "http_test_util.h"
#include "server/http/routes/schema.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonValue;
using testing::kTestKey;
using testing::request;
using testing::send;

std::string write_json(const JsonValue& value) {
  std::string out;
  cypher::functions::write_json(out, value);
  return out;
}

class SchemaRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    graph_ = std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt);
    state_ = testing::test_state();
    state_.registry = registry::DatabaseRegistry::in_memory("lumivale", graph_);
    router_ = build_router(state_);
  }

  void run(const std::string& query) {
    const JsonValue body{cypher::functions::JsonObject{{"query", JsonValue{query}}}};
    const HttpResponse r = send(*router_, request("POST", "/api/query",
                                                  {{"x-api-key", kTestKey},
                                                   {"content-type", "application/json"}},
                                                  write_json(body)));
    ASSERT_EQ(r.status, 200) << query << ": " << r.body;
  }

  HttpResponse schema(const std::string& target = "/api/schema") {
    return send(*router_, request("GET", target, {{"x-api-key", kTestKey}}));
  }

  std::shared_ptr<core::SharedGraph> graph_;
  HttpState state_;
  std::shared_ptr<const Router> router_;
};

TEST_F(SchemaRoute, EmptyDatabaseHasEveryMember) {
  const HttpResponse r = schema();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body,
            R"({"constraints":[],"indexes":[],"labels":[],"labels_detail":[],)"
            R"("property_keys":[],"relationship_types":[],"relationship_types_detail":[]})");
}

TEST_F(SchemaRoute, RowsKindsIndexesAndConstraints) {
  for (const char* q : {
           // The first value met decides a key's kind: `v` is an Integer on the first node.
           "CREATE (:B {v: 1, d: date('2024-01-02')}), (:B {v: 'x'}), (:A)",
           "CREATE (:A {name: 'a'})-[:R {w: 1.5}]->(:A {name: 'b'})-[:S]->(:B)",
           "CREATE INDEX a_name FOR (n:A) ON (n.name)",
           "CREATE INDEX r_w FOR ()-[r:R]-() ON (r.w)",
           "CREATE CONSTRAINT a_unique FOR (n:A) REQUIRE n.name IS UNIQUE",
           "CREATE CONSTRAINT a_type FOR (n:A) REQUIRE n.name IS :: STRING",
       }) {
    run(q);
  }
  const HttpResponse r = schema();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(
      r.body,
      R"({"constraints":[{"label":"A","name":"a_unique","property":"name","type":"unique"},)"
      R"({"label":"A","name":"a_type","property":"name","type":"type:STRING"}],)"
      R"("indexes":[{"entries":2,"label":"A","name":"a_name","property":"name"}],)"
      R"("labels":["A","B"],)"
      R"("labels_detail":[{"name":"A","properties":[{"name":"name","type":"String"}]},)"
      R"({"name":"B","properties":[{"name":"d","type":"String"},{"name":"v","type":"Integer"}]}],)"
      R"("property_keys":[{"name":"d","type":"String"},{"name":"name","type":"String"},)"
      R"({"name":"v","type":"Integer"},{"name":"w","type":"Float"}],)"
      R"("relationship_types":["R","S"],)"
      R"("relationship_types_detail":[{"name":"R","properties":[{"name":"w","type":"Float"}]},)"
      R"({"name":"S","properties":[]}]})");
}

TEST_F(SchemaRoute, DatabaseChoiceAndRefusals) {
  state_.registry->create_database("other");
  run("CREATE (:OnlyDefault)");
  struct Case {
    const char* target;
    int status;
    std::string body;
  };
  const std::string empty =
      R"({"constraints":[],"indexes":[],"labels":[],"labels_detail":[],)"
      R"("property_keys":[],"relationship_types":[],"relationship_types_detail":[]})";
  const Case cases[] = {
      {"/api/schema?database=other", 200, empty},
      {"/api/schema?Database=other&x=1", 200, ""},  // only "database", exactly, is read
      {"/api/schema?database=nope", 404, R"({"error":"database 'nope' not found"})"},
      {"/api/schema?database=", 404, R"({"error":"database '' not found"})"},
      {"/api/schema?database=No%20pe", 404, R"({"error":"database 'No pe' not found"})"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = schema(c.target);
    EXPECT_EQ(r.status, c.status) << c.target << ": " << r.body;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    } else {
      EXPECT_NE(r.body.find(R"("labels":["OnlyDefault"])"), std::string::npos) << r.body;
    }
  }
  const HttpResponse bad = schema("/api/schema?database=%zz");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.rfind("Failed to deserialize query string", 0), 0u) << bad.body;

  // Every reader slot taken: the store's own text, and the slots are all free again afterwards.
  std::vector<core::ReadTx> readers;
  while (true) {
    try {
      readers.push_back(graph_->begin_read());
    } catch (const core::GraphError&) {
      break;
    }
  }
  const HttpResponse busy = schema();
  EXPECT_EQ(busy.status, 500);
  EXPECT_EQ(busy.body, R"x({"error":"too many concurrent readers (max 64)"})x");
  readers.clear();
  EXPECT_EQ(graph_->active_readers(), 0u);
  EXPECT_EQ(schema().status, 200);
}

TEST_F(SchemaRoute, RowsWhoseIdsHaveNoNameAreLeftOut) {
  core::Interner names;
  const std::uint32_t label = names.intern("L");
  const std::uint32_t key = names.intern("k");
  const std::uint32_t unnamed = names.size() + 5;

  core::NodeIndexRegistry indexes;
  for (auto [name, l, k] : {std::tuple{"named", label, key}, std::tuple{"no_label", unnamed, key},
                            std::tuple{"no_key", label, unnamed}}) {
    auto index = std::make_shared<core::NodeIndex>();
    index->name = name;
    index->label_id = l;
    index->key_id = k;
    indexes.add(index);
  }
  EXPECT_EQ(write_json(JsonValue{schema_index_rows(indexes, names)}),
            R"([{"entries":0,"label":"L","name":"named","property":"k"}])");

  core::ConstraintRegistry constraints;
  const auto add = [&](const char* name, std::uint32_t l, std::uint32_t k,
                       core::ConstraintKind kind) {
    core::Constraint c;
    c.name = name;
    c.label_or_type = l;
    c.key = k;
    c.kind = kind;
    constraints.add(c);
  };
  add("gone_label", unnamed, key, core::ConstraintKind::unique());
  add("key", label, key, core::ConstraintKind::key());
  add("gone_key", label, unnamed, core::ConstraintKind::exists());
  add("exists", label, key, core::ConstraintKind::exists());
  add("zoned", label, key, core::ConstraintKind::of_type(core::PropertyType::ZonedDateTime));
  EXPECT_EQ(write_json(JsonValue{schema_constraint_rows(constraints, names)}),
            R"([{"label":"L","name":"key","property":"k","type":"node_key"},)"
            R"({"label":"L","name":"exists","property":"k","type":"exists"},)"
            R"({"label":"L","name":"zoned","property":"k","type":"type:ZONED DATETIME"}])");
}

}  // namespace
}  // namespace lumivale::server::http
