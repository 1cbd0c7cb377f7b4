// The CSV import routes in process: the order of the request checks and their answers, what the
// graph holds afterwards, row errors and their bound, failed commits, and the key indexes of the
// relationship import.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "http_test_util.h"
#include "platform/file.h"
#include "registry_test_util.h"
#include "server/http/routes/csv_edge_import.h"
#include "server/http/routes/csv_import.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using core::PropertyValue;

std::string post(const Router& router, const std::string& path, const std::string& body) {
  const HttpResponse r = testing::send(
      router, testing::request(
                  "POST", path,
                  {{"x-api-key", testing::kTestKey}, {"content-type", "application/json"}}, body));
  return std::to_string(r.status) + " " + r.body;
}

// The answer without its time, which differs from run to run.
std::string untimed(std::string answer) {
  const std::size_t at = answer.find(",\"time_ms\":");
  if (at != std::string::npos) answer.erase(at, answer.find('}', at) - at);
  return answer;
}

std::string json_string(const std::string& text) {
  std::string out;
  cypher::functions::write_json_string(out, text);
  return out;
}

class http_csv_routes : public ::testing::Test {
 protected:
  http_csv_routes() {
    HttpState state = testing::test_state();
    state.registry = registry::DatabaseRegistry::in_memory("main", graph_);
    registry_ = state.registry;
    router_ = build_router(state);
  }

  std::string nodes(const std::string& body) {
    return untimed(post(*router_, "/api/import/csv", body));
  }
  std::string edges(const std::string& body) {
    return untimed(post(*router_, "/api/import/csv/edges", body));
  }

  // label's nodes as property name → value text, in id order.
  std::vector<std::map<std::string, std::string>> read_nodes(const std::string& label) {
    core::ReadTx tx = graph_->begin_read();
    std::vector<std::map<std::string, std::string>> out;
    for (std::uint64_t id : tx.nodes_with_label(label)) {
      std::map<std::string, std::string> props;
      for (const std::string& key : tx.property_keys()) {
        if (auto v = tx.node_property(id, key)) props[key] = property_value_text(*v);
      }
      out.push_back(std::move(props));
    }
    return out;
  }

  std::uint64_t create(const std::string& label, core::PropertyMap props) {
    core::WriteTx tx = graph_->begin_write();
    const std::uint64_t id = tx.create_node({label}, std::move(props));
    tx.commit();
    return id;
  }

  std::shared_ptr<core::SharedGraph> graph_ =
      std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt);
  std::shared_ptr<registry::DatabaseRegistry> registry_;
  std::shared_ptr<const Router> router_;
};

TEST_F(http_csv_routes, NodeRequestChecksAnswerInOrder) {
  const std::string ok = R"("columns":[{"name":"id"}])";
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"[]", R"(400 {"error":"missing 'csv' field"})"},
      {R"({"csv":5,"label":"","columns":[]})", R"(400 {"error":"missing 'csv' field"})"},
      {R"({"csv":"id","columns":[]})", R"(400 {"error":"missing or empty 'label' field"})"},
      {R"({"csv":"id","label":7,"columns":[]})",
       R"(400 {"error":"missing or empty 'label' field"})"},
      {"{\"csv\":\"id\",\"label\":\" \\u00a0\\u2003\\t\",\"columns\":[]}",
       R"(400 {"error":"missing or empty 'label' field"})"},
      {R"({"csv":"id","label":"A"})", R"(400 {"error":"missing or empty 'columns' array"})"},
      {R"({"csv":"id","label":"A","columns":[]})",
       R"(400 {"error":"missing or empty 'columns' array"})"},
      {R"({"csv":"id","label":"A","columns":{"name":"id"}})",
       R"(400 {"error":"missing or empty 'columns' array"})"},
      {R"({"csv":"\"id","label":"A","columns":[{"name":"nope"}],"database":"x"})",
       R"x(400 {"error":"CSV header error: a quoted field is not closed before the end of the text (the quote opened on line 1)"})x"},
      {R"({"csv":"id\n1","label":"A","columns":[{"name":"nope"},5,{"name":"id","property":""},{"name":" id"}],"database":"x"})",
       R"(400 {"error":"no valid column mappings"})"},
      {R"({"csv":"","label":"A","columns":[{"name":"id"}]})",
       R"(400 {"error":"no valid column mappings"})"},
      {R"({"csv":"id\n1","label":"A",)" + ok + R"(,"database":"other"})",
       R"(404 {"error":"database 'other' not found"})"},
      // Nothing to import: the open transaction is dropped and the answer counts nothing.
      {R"({"csv":"","label":"A","columns":[{"name":"0"}],"database":7})",
       R"(200 {"errors":[],"labels_added":0,"nodes_created":0,"properties_set":0})"},
  };
  registry_->default_database()->set_modified(false);
  for (const Case& c : cases) EXPECT_EQ(nodes(c.body), c.answer) << c.body;
  EXPECT_EQ(graph_->begin_read().node_count(), 0u);
  EXPECT_FALSE(registry_->default_database()->modified());
}

TEST_F(http_csv_routes, NodesGetTheTrimmedLabelAndTypedProperties) {
  const std::string csv =
      "id,name,score,active,id\n"
      "1,Ann,12.5,yes,10\n"
      "2,,x,TRUE,20\n"
      "3,\"Lee, \"\"B\"\"\",-Inf,0,\n";
  const std::string body = R"({"csv":)" + json_string(csv) +
                           R"(,"label":"\u00a0Person ","columns":[)"
                           R"({"name":"id","type":"integer"},{"name":"name"},)"
                           R"({"name":"score","type":"float"},{"name":"active","type":"boolean"},)"
                           R"({"name":"score","property":"whole","type":"integer"},)"
                           R"({"name":"0","property":"first"},{"name":"id","property":"first"}]})";
  // Row 1: id (the later "id" header), name, score, active, first twice = 6; row 2: id, active,
  // first twice = 4 ("x" is no float, the name empty); row 3: name, score, active, first once
  // = 4 (the later id column is empty).
  EXPECT_EQ(nodes(body),
            R"(200 {"errors":[],"labels_added":3,"nodes_created":3,"properties_set":14})");
  const auto got = read_nodes("Person");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::map<std::string, std::string>{{"id", "Int(10)"},
                                                        {"name", "String(\"Ann\")"},
                                                        {"score", "Float(12.5)"},
                                                        {"active", "Bool(true)"},
                                                        {"first", "String(\"10\")"}}));
  EXPECT_EQ(got[1], (std::map<std::string, std::string>{
                        {"id", "Int(20)"}, {"active", "Bool(true)"}, {"first", "String(\"20\")"}}));
  EXPECT_EQ(got[2], (std::map<std::string, std::string>{{"name", "String(\"Lee, \\\"B\\\"\")"},
                                                        {"score", "Float(-inf)"},
                                                        {"active", "Bool(false)"},
                                                        {"first", "String(\"3\")"}}));
  EXPECT_TRUE(registry_->default_database()->modified());
}

TEST_F(http_csv_routes, WithoutAHeaderEveryLineIsDataAndColumnsAreNumbers) {
  const std::string body =
      R"({"csv":"a;1\nb;2;x\nc;3","label":"T","delimiter":";","skip_header":false,)"
      R"("columns":[{"name":"0","property":"k"},{"name":"+1","property":"n","type":"integer"}]})";
  EXPECT_EQ(nodes(body),
            R"(200 {"errors":[{"error":"CSV error: record 1 (line: 2, byte: 4): found record with )"
            R"(3 fields, but the previous record has 2 fields","row":2}],"labels_added":2,)"
            R"("nodes_created":2,"properties_set":4})");
  EXPECT_EQ(read_nodes("T").size(), 2u);
}

TEST_F(http_csv_routes, RowErrorsCarryTheirRowsAndStopAfterTheHundredAndFirst) {
  // Rows 1..200; every row not divisible by 4 has one field too many (150 of them).
  std::string csv = "id,name\n";
  for (int i = 1; i <= 200; ++i) {
    csv += std::to_string(i) + ",n" + (i % 4 == 0 ? "" : ",extra") + "\n";
  }
  const std::string answer = nodes(R"({"csv":)" + json_string(csv) +
                                   R"(,"label":"R","columns":[{"name":"id","type":"integer"}]})");
  // 33 whole groups of four hold 99 errors and 33 good rows; rows 133 and 134 are errors 100 and
  // 101, and the import stops there.
  EXPECT_TRUE(answer.starts_with(R"(200 {"errors":[{"error":"CSV error: record 1 (line: 2, )"
                                 R"(byte: 8): found record with 3 fields, but the previous )"
                                 R"(record has 2 fields","row":1},)"))
      << answer;
  EXPECT_NE(answer.find(R"("row":134}],"labels_added":33,"nodes_created":33,"properties_set":33})"),
            std::string::npos)
      << answer;
  std::size_t entries = 0;
  for (std::size_t at = answer.find("\"row\":"); at != std::string::npos;
       at = answer.find("\"row\":", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 101u);
  const auto got = read_nodes("R");
  ASSERT_EQ(got.size(), 33u);
  EXPECT_EQ(got.back().at("id"), "Int(132)");
}

TEST_F(http_csv_routes, AFailedCreationIsARowErrorAndTheImportGoesOn) {
  {
    core::WriteTx tx = graph_->begin_write();
    tx.create_node_constraint("u", "U", "k", core::ConstraintKind::unique());
    tx.commit();
  }
  const std::string answer =
      nodes(R"({"csv":"k\na\nb\na\nc","label":"U","columns":[{"name":"k"}]})");
  EXPECT_NE(answer.find(R"("row":3}],"labels_added":3,"nodes_created":3,"properties_set":3})"),
            std::string::npos)
      << answer;
  EXPECT_EQ(read_nodes("U").size(), 3u);
}

// The file system refuses writes after `allowed` of them; -1 counts without refusing.
struct WriteFaults {
  explicit WriteFaults(long allowed) {
    static long left;
    static long seen;
    left = allowed;
    seen = 0;
    counter = &seen;
    platform::set_file_fault_hook([](platform::FileFault f, const std::filesystem::path&) {
      if (f != platform::FileFault::kWrite) return 0;
      ++seen;
      if (left < 0) return 0;
      if (left == 0) return ENOSPC;
      --left;
      return 0;
    });
  }
  ~WriteFaults() { platform::set_file_fault_hook({}); }
  long* counter;
};

std::shared_ptr<registry::DatabaseRegistry> wal_registry(const std::filesystem::path& dir) {
  ::setenv("LUMIVALE_DURABILITY", "wal", 1);
  auto registry = registry::open_databases(dir, "main", std::nullopt).registry;
  ::unsetenv("LUMIVALE_DURABILITY");
  registry->save_all();
  return registry;
}

std::string rows_body(int rows) {
  std::string csv = "id\n";
  for (int i = 1; i <= rows; ++i) csv += std::to_string(i) + "\n";
  return R"({"csv":)" + json_string(csv) +
         R"(,"label":"B","columns":[{"name":"id","type":"integer"}]})";
}

TEST(http_csv_commit, AFailedCommitAnswers500AndKeepsTheEarlierBatches) {
  // How many writes one full batch's commit makes.
  long per_batch = 0;
  {
    registry::testing::TempDir dir;
    auto registry = wal_registry(dir.path());
    HttpState state = testing::test_state();
    state.registry = registry;
    const auto router = build_router(state);
    WriteFaults counting(-1);
    ASSERT_TRUE(post(*router, "/api/import/csv", rows_body(10'000)).starts_with("200 "));
    per_batch = *counting.counter;
  }
  ASSERT_GT(per_batch, 0);
  struct Case {
    long allowed;
    std::uint64_t nodes_kept;
    bool modified;
  };
  // 10,001 rows are two batches: refusing from the first write loses both, refusing after the
  // first batch's writes loses only the second.
  for (const Case c : {Case{0, 0, false}, Case{per_batch, 10'000, true}}) {
    registry::testing::TempDir dir;
    auto registry = wal_registry(dir.path());
    HttpState state = testing::test_state();
    state.registry = registry;
    const auto router = build_router(state);
    std::string answer;
    {
      WriteFaults faults(c.allowed);
      answer = post(*router, "/api/import/csv", rows_body(10'001));
    }
    EXPECT_TRUE(answer.starts_with(R"(500 {"error":"commit failed: )")) << answer;
    EXPECT_EQ(registry->default_database()->node_count(), c.nodes_kept);
    EXPECT_EQ(registry->default_database()->modified(), c.modified);
  }
}

TEST_F(http_csv_routes, RelationshipRequestChecksAnswerInOrder) {
  create("P", {{"id", PropertyValue(1)}});
  const std::string src = R"("source":{"label":"P","column":"a","property":"id"})";
  const std::string dst = R"("target":{"label":"P","column":"b","property":"id"})";
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"[]", R"(400 {"error":"missing 'csv' field"})"},
      {R"({"csv":"a,b","edge_type":" "})", R"(400 {"error":"missing or empty 'edge_type' field"})"},
      {R"({"csv":"a,b","edge_type":"R"})", R"(400 {"error":"missing 'source' field"})"},
      {R"({"csv":"a,b","edge_type":"R","source":[]})",
       R"(400 {"error":"source.label is required"})"},
      {R"({"csv":"a,b","edge_type":"R","source":{"label":"P","column":" "}})",
       R"(400 {"error":"source.column is required"})"},
      {R"({"csv":"a,b","edge_type":"R","source":{"label":"P","column":"a","property":1}})",
       R"(400 {"error":"source.property is required"})"},
      {R"({"csv":"a,b","edge_type":"R",)" + src + "}", R"(400 {"error":"missing 'target' field"})"},
      {R"({"csv":"a,b","edge_type":"R",)" + src + R"(,"target":{"column":"b"}})",
       R"(400 {"error":"target.label is required"})"},
      {R"({"csv":"\"a,b","edge_type":"R",)" + src + "," + dst + "}",
       R"x(400 {"error":"CSV header error: a quoted field is not closed before the end of the text (the quote opened on line 1)"})x"},
      {R"({"csv":"x,b","edge_type":"R","source":{"label":"P","column":" a ","property":"id"},)" +
           dst + "}",
       R"(400 {"error":"source column 'a' not found in CSV headers"})"},
      {R"({"csv":"a,x","edge_type":"R",)" + src + "," + dst + "}",
       R"(400 {"error":"target column 'b' not found in CSV headers"})"},
      {R"({"csv":"1,1","skip_header":false,"edge_type":"R",)" + src + "," + dst + "}",
       R"(400 {"error":"source column 'a' not found in CSV headers"})"},
      {R"({"csv":"a,b","edge_type":"R",)" + src + "," + dst + R"(,"database":"nope"})",
       R"(404 {"error":"database 'nope' not found"})"},
      {R"({"csv":"a,b","edge_type":"R","source":{"label":"P","column":"a","property":"nope"},)" +
           dst + "}",
       R"(400 {"error":"property 'nope' not found in database"})"},
      {R"({"csv":"a,b","edge_type":"R",)" + src +
           R"(,"target":{"label":"P","column":"b","property":"zip"}})",
       R"(400 {"error":"property 'zip' not found in database"})"},
      {R"({"csv":"a,b\n1,1","edge_type":"R",)" + src + "," + dst + R"(,"columns":7})",
       R"(200 {"edges_created":1,"errors":[],"properties_set":0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(edges(c.body), c.answer) << c.body;
}

TEST_F(http_csv_routes, RelationshipsJoinNodesByTheirKeyTexts) {
  const std::uint64_t n1 = create("Person", {{"id", PropertyValue(1)}});
  const std::uint64_t n7 = create("Person", {{"id", PropertyValue(7)}});
  const std::uint64_t n3 = create("Person", {{"id", PropertyValue(3.0)}});
  create("Person", {{"id", PropertyValue(PropertyValue::List{PropertyValue(9)})}});
  create("Person", {{"name", PropertyValue("no id")}});
  create("City", {{"code", PropertyValue("AMS")}});
  const std::string csv =
      "from,to,since\n"
      "1,7,1999\n"
      "7,7,2000\n"
      ",7,1\n"
      "1,99999,1\n"
      "07,1,1\n"
      "3,1,zz\n"
      "9,1,1\n";
  const std::string body =
      R"({"csv":)" + json_string(csv) +
      R"(,"edge_type":" KNOWS ","source":{"label":"Person","column":"from","property":"id"},)"
      R"("target":{"label":"Person","column":"to","property":"id"},)"
      R"("columns":[{"name":"from"},{"name":"0","property":"src"},{"name":"since","type":"integer"}]})";
  EXPECT_EQ(edges(body), R"(200 {"edges_created":3,"errors":[{"error":"empty source key","row":3},)"
                         R"({"error":"target node not found: '99999'","row":4},)"
                         R"({"error":"source node not found: '07'","row":5},)"
                         R"({"error":"source node not found: '9'","row":7}],"properties_set":2})");
  core::ReadTx tx = graph_->begin_read();
  std::vector<std::string> got;
  for (std::uint64_t e : tx.edges_with_type("KNOWS")) {
    const auto record = tx.get_edge(e);
    std::string line = std::to_string(record->source) + "->" + std::to_string(record->target);
    for (const std::string& key : tx.property_keys()) {
      if (auto v = tx.edge_property(e, key)) line += " " + key + "=" + property_value_text(*v);
    }
    got.push_back(line);
  }
  const auto id = [](std::uint64_t n) { return std::to_string(n); };
  // The key column, named or by position, is no property; the Float 3.0 is found by "3".
  EXPECT_EQ(got, (std::vector<std::string>{id(n1) + "->" + id(n7) + " since=Int(1999)",
                                           id(n7) + "->" + id(n7) + " since=Int(2000)",
                                           id(n3) + "->" + id(n1)}));

  // Another label and property for the target: an index of its own.
  const std::string to_city =
      R"({"csv":"p,c\n1,AMS\n1,ams","edge_type":"LIVES","source":{"label":"Person","column":"p",)"
      R"("property":"id"},"target":{"label":"City","column":"c","property":"code"}})";
  EXPECT_EQ(edges(to_city),
            R"(200 {"edges_created":1,"errors":[{"error":"target node not found: 'ams'","row":2}],)"
            R"("properties_set":0})");
}

TEST_F(http_csv_routes, TwoNodesWithOneKeyTextRefuseTheImport) {
  create("Person", {{"id", PropertyValue(1)}});
  create("Person", {{"id", PropertyValue("1")}});
  create("Other", {{"id", PropertyValue(1)}});
  const std::string body =
      R"({"csv":"a,b\n1,1","edge_type":"R","source":{"label":"Other","column":"a","property":"id"},)"
      R"("target":{"label":"Person","column":"b","property":"id"}})";
  EXPECT_EQ(edges(body), R"(400 {"error":"duplicate value '1' for Person.id"})");
  EXPECT_TRUE(graph_->begin_read().edges_with_type("R").empty());
  // The reader slot was given back before the answer.
  std::vector<core::ReadTx> held;
  for (int i = 0; i < 64; ++i) held.push_back(graph_->begin_read());
}

}  // namespace
}  // namespace lumivale::server::http

namespace lumivale::server::http {
namespace {

TEST(http_csv_limits, ACreationOverTheMemoryLimitIsARowErrorAndNothingIsKept) {
  auto graph = std::make_shared<core::SharedGraph>(core::GraphStore(), std::uint64_t{1});
  HttpState state = testing::test_state();
  state.registry = registry::DatabaseRegistry::in_memory("main", graph);
  state.registry->default_database()->set_modified(false);
  const auto router = build_router(state);
  std::string csv = "id\n";
  for (int i = 1; i <= 150; ++i) csv += std::to_string(i) + "\n";
  const std::string answer =
      untimed(post(*router, "/api/import/csv",
                   R"({"csv":)" + json_string(csv) + R"(,"label":"M","columns":[{"name":"id"}]})"));
  const std::string lead = R"(200 {"errors":[{"error":")";
  ASSERT_TRUE(answer.starts_with(lead)) << answer;
  const std::string first = answer.substr(lead.size(), answer.find('"', lead.size()) - lead.size());
  EXPECT_NE(first.find("memory"), std::string::npos) << first;
  // Every record fails alike; the 101st error ends the import.
  std::string expected = "200 {\"errors\":[";
  for (int row = 1; row <= 101; ++row) {
    if (row > 1) expected += ",";
    expected += "{\"error\":" + json_string(first) + ",\"row\":" + std::to_string(row) + "}";
  }
  expected += R"(],"labels_added":0,"nodes_created":0,"properties_set":0})";
  EXPECT_EQ(answer, expected);
  EXPECT_EQ(graph->begin_read().node_count(), 0u);
  EXPECT_FALSE(state.registry->default_database()->modified());
}

}  // namespace
}  // namespace lumivale::server::http

namespace lumivale::server::http {
namespace {

// Every node and relationship with its id, labels or type and ends, and properties, in id order.
std::vector<std::string> graph_dump(core::SharedGraph& graph) {
  core::ReadTx tx = graph.begin_read();
  std::vector<std::string> out;
  std::vector<std::string> keys = tx.property_keys();
  std::sort(keys.begin(), keys.end());
  std::string names = "keys";
  for (const std::string& key : keys) names += " " + key;
  out.push_back(std::move(names));
  for (std::uint64_t id : tx.all_node_ids()) {
    const auto node = tx.get_node(id);
    std::string line = "node " + std::to_string(id);
    for (std::uint32_t label : node->labels) line += " :" + std::string(tx.interner().name(label));
    for (const std::string& key : keys) {
      if (auto v = tx.node_property(id, key)) line += " " + key + "=" + property_value_text(*v);
    }
    out.push_back(std::move(line));
  }
  for (std::uint64_t id : tx.all_edge_ids()) {
    const auto edge = tx.get_edge(id);
    std::string line = "edge " + std::to_string(id) + " " + std::to_string(edge->source) + "-" +
                       std::string(tx.interner().name(edge->type_id)) + "->" +
                       std::to_string(edge->target);
    for (const std::string& key : keys) {
      if (auto v = tx.edge_property(id, key)) line += " " + key + "=" + property_value_text(*v);
    }
    out.push_back(std::move(line));
  }
  return out;
}

struct FormCase {
  std::string name;
  std::optional<std::uint64_t> memory_limit;
  // Makes the graph the import starts from.
  void (*setup)(core::WriteTx&);
  bool edges;
  std::string body;
};

std::string people_rows(int rows) {
  std::string csv = "from,to,since,id\n";
  for (int i = 1; i <= rows; ++i) {
    // Keys that find nothing, an empty one, a repeated `since` and ragged records among the good
    // ones.
    const int from = i % 997 == 0 ? 5000 : i % 50;
    csv += (i % 1201 == 0 ? std::string() : std::to_string(from)) + "," +
           std::to_string((i * 7) % 50) + "," + std::to_string(i % 1000 == 0 ? i - 500 : i) +
           (i % 1409 == 0 ? ",x,y" : "," + std::to_string(i)) + "\n";
  }
  return csv;
}

std::string keyed_rows(int rows) {
  // A key repeated every 1,000 rows, fields that do not type, and a ragged record now and then.
  std::string csv = "k,n,f\n";
  for (int i = 1; i <= rows; ++i) {
    const int key = i % 1000 == 0 ? i - 500 : i;
    csv += "k" + std::to_string(key) + "," + (i % 7 == 0 ? "x" : std::to_string(i)) + "," +
           std::to_string(i % 3) + ".5" + (i % 1503 == 0 ? ",extra" : "") + "\n";
  }
  return csv;
}

void no_setup(core::WriteTx&) {}

void unique_k(core::WriteTx& tx) {
  tx.create_node_constraint("u", "U", "k", core::ConstraintKind::unique());
}

void fifty_people(core::WriteTx& tx) {
  for (int i = 0; i < 50; ++i) tx.create_node({"P"}, {{"id", PropertyValue(i)}});
}

void fifty_people_unique_since(core::WriteTx& tx) {
  fifty_people(tx);
  tx.create_edge_constraint("s", "R", "since", core::ConstraintKind::unique());
}

TEST(http_csv_forms, BatchAndSingleCreationGiveTheSameGraphAndErrors) {
  const std::string node_columns =
      R"("columns":[{"name":"k"},{"name":"n","type":"integer"},{"name":"f","type":"float"},)"
      R"({"name":"n","property":"k2"},{"name":"f","property":"k2","type":"float"}])";
  const std::string nodes =
      R"({"csv":)" + json_string(keyed_rows(12'000)) + R"(,"label":"U",)" + node_columns + "}";
  const std::string edge_ends =
      R"("source":{"label":"P","column":"from","property":"id"},)"
      R"("target":{"label":"P","column":"to","property":"id"},)"
      R"("columns":[{"name":"since","type":"integer"},{"name":"id","type":"integer"}])";
  const std::string edges =
      R"({"csv":)" + json_string(people_rows(12'000)) + R"(,"edge_type":"R",)" + edge_ends + "}";
  const FormCase cases[] = {
      {"nodes, unique key", std::nullopt, unique_k, false, nodes},
      {"nodes, no constraint", std::nullopt, no_setup, false, nodes},
      // The limit is met in the middle of a chunk: every later record is refused, and the
      // import stops at the 101st error.
      {"nodes, memory limit", 700'000, no_setup, false, nodes},
      {"relationships", std::nullopt, fifty_people, true, edges},
      {"relationships, unique property", std::nullopt, fifty_people_unique_since, true, edges},
      {"relationships, memory limit", 200'000, fifty_people, true, edges},
  };
  for (const FormCase& c : cases) {
    std::vector<std::string> answers;
    std::vector<std::vector<std::string>> graphs;
    for (CsvCreationForm form : {CsvCreationForm::kBatch, CsvCreationForm::kSingle}) {
      auto graph = std::make_shared<core::SharedGraph>(core::GraphStore(), c.memory_limit);
      {
        core::WriteTx tx = graph->begin_write();
        c.setup(tx);
        tx.commit();
      }
      auto registry = registry::DatabaseRegistry::in_memory("main", graph);
      const auto body = cypher::functions::parse_json(c.body);
      ASSERT_TRUE(body.value) << c.name;
      const HttpResponse r = c.edges ? import_csv_edges(*registry, *body.value, form)
                                     : import_csv_nodes(*registry, *body.value, form);
      answers.push_back(untimed(std::to_string(r.status) + " " + r.body));
      graphs.push_back(graph_dump(*graph));
    }
    EXPECT_EQ(answers[0], answers[1]) << c.name;
    EXPECT_EQ(graphs[0], graphs[1]) << c.name;
    // Each fixture has failed records and records created after them.
    EXPECT_NE(answers[0].find(R"("errors":[{"error":")"), std::string::npos)
        << c.name << ": " << answers[0].substr(0, 300);
    EXPECT_GT(graphs[0].size(), 1100u) << c.name;
  }
}

TEST(http_csv_forms, BatchImportsComeBackFromTheRedoLogAndTheFile) {
  registry::testing::TempDir dir;
  registry::testing::TempDir copy;
  std::vector<std::string> before;
  {
    auto registry = wal_registry(dir.path());
    {
      core::WriteTx tx = registry->default_database()->graph().begin_write();
      fifty_people(tx);
      tx.commit();
    }
    const auto nodes = cypher::functions::parse_json(
        R"({"csv":)" + json_string(keyed_rows(3'000)) +
        R"(,"label":"U","columns":[{"name":"k"},{"name":"n","type":"integer"},)"
        R"({"name":"f","type":"float"},{"name":"n","property":"on","type":"boolean"}]})");
    const auto edges = cypher::functions::parse_json(
        R"({"csv":)" + json_string(people_rows(3'000)) +
        R"(,"edge_type":"R","source":{"label":"P","column":"from","property":"id"},)"
        R"("target":{"label":"P","column":"to","property":"id"},)"
        R"("columns":[{"name":"since","type":"integer"}]})");
    ASSERT_EQ(import_csv_nodes(*registry, *nodes.value).status, 200);
    ASSERT_EQ(import_csv_edges(*registry, *edges.value).status, 200);
    before = graph_dump(registry->default_database()->graph());
    // The files as they stand before the checkpoint of the close: the imports are only logged.
    std::filesystem::copy(dir.path(), copy.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  EXPECT_GT(before.size(), 5'000u);
  for (const auto* from : {&copy, &dir}) {
    ::setenv("LUMIVALE_DURABILITY", "wal", 1);
    auto reopened = registry::open_databases(from->path(), "main", std::nullopt).registry;
    ::unsetenv("LUMIVALE_DURABILITY");
    EXPECT_EQ(graph_dump(reopened->default_database()->graph()), before)
        << (from == &copy ? "replayed" : "saved");
  }
}

}  // namespace
}  // namespace lumivale::server::http
