// A CSV import row the store refuses keeps none of the names it brought (its label or type and
// the property keys only it carries), in either creation form, for nodes and relationships
// alike: names of rows created after it stay, a later write of a new name takes the next id, and
// the saved file holds exactly the names of what was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/functions/json.h"
#include "registry_test_util.h"
#include "server/http/routes/csv_edge_import.h"
#include "server/http/routes/csv_import.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using core::PropertyValue;

std::vector<std::string> names(core::SharedGraph& graph) {
  core::ReadTx tx = graph.begin_read();
  std::vector<std::string> out;
  for (std::uint32_t id = 0; id < tx.interner().size(); ++id) {
    out.emplace_back(tx.interner().name(id));
  }
  return out;
}

// Every node's and relationship's properties, in id order.
std::vector<std::string> contents(core::SharedGraph& graph) {
  core::ReadTx tx = graph.begin_read();
  std::vector<std::string> out;
  for (std::uint64_t id : tx.all_node_ids()) {
    std::string line = "node " + std::to_string(id);
    for (const std::string& key : tx.property_keys()) {
      if (auto v = tx.node_property(id, key)) line += " " + key + "=" + property_value_text(*v);
    }
    out.push_back(std::move(line));
  }
  for (std::uint64_t id : tx.all_edge_ids()) {
    std::string line = "edge " + std::to_string(id);
    for (const std::string& key : tx.property_keys()) {
      if (auto v = tx.edge_property(id, key)) line += " " + key + "=" + property_value_text(*v);
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Random letters and digits compress too little for a record to fit a page of the file.
std::string unstorable() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937 rng(3);
  std::string out(40000, ' ');
  for (char& c : out) c = kAlphabet[rng() % 62];
  return out;
}

std::string json_string(const std::string& text) {
  std::string out;
  cypher::functions::write_json_string(out, text);
  return out;
}

void no_setup(core::WriteTx&) {}

void people(core::WriteTx& tx) {
  for (int i = 1; i <= 3; ++i) tx.create_node({"P"}, {{"id", PropertyValue(i)}});
}

void unique_k(core::WriteTx& tx) {
  tx.create_node_constraint("u", "U", "k", core::ConstraintKind::unique());
}

struct Case {
  const char* name;
  void (*setup)(core::WriteTx&);
  std::optional<std::uint64_t> memory_limit;
  bool edges;
  std::string csv;
  // The names the import adds, in the order they come.
  std::vector<std::string> added;
  std::uint64_t made;
};

std::string body(const Case& c) {
  const std::string columns =
      R"("columns":[{"name":"k"},{"name":"big"},{"name":"late","type":"integer"}])";
  if (!c.edges) return R"({"csv":)" + json_string(c.csv) + R"(,"label":"U",)" + columns + "}";
  return R"({"csv":)" + json_string(c.csv) +
         R"(,"edge_type":"R","source":{"label":"P","column":"from","property":"id"},)"
         R"("target":{"label":"P","column":"to","property":"id"},)" +
         columns + "}";
}

TEST(http_csv_refused_names, RefusedRowsKeepNoNames) {
  const std::string big = unstorable();
  // Row 2 is refused and the first to carry `big` and `late`; row 3, created, carries `late`.
  const std::string nodes = "k,big,late\na,,\nb," + big + ",1\nc,,2\nd,,\n";
  const std::string edges = "from,to,k,big,late\n1,2,a,,\n2,3,b," + big + ",1\n3,1,c,,2\n";
  const Case cases[] = {
      {"nodes, a record too large", no_setup, std::nullopt, false, nodes, {"U", "k", "late"}, 3},
      {"nodes, each record too large",
       no_setup,
       std::nullopt,
       false,
       "k,big,late\na," + big + ",1\nb," + big + ",\n",
       {},
       0},
      {"nodes, over the memory limit", no_setup, std::uint64_t{1}, false, nodes, {}, 0},
      // The constraint's own names come with the fixture; the refused row's `late` goes.
      {"nodes, a unique key broken", unique_k, std::nullopt, false, "k,late\na,\na,1\nb,\n", {}, 2},
      {"relationships, a record too large",
       people,
       std::nullopt,
       true,
       edges,
       {"R", "k", "late"},
       2},
      {"relationships, each record too large",
       people,
       std::nullopt,
       true,
       "from,to,k,big\n1,2,a," + big + "\n2,3,b," + big + "\n",
       {},
       0},
  };
  for (const Case& c : cases) {
    // The records the forms make, with the values of those written again after a refusal.
    std::vector<std::vector<std::string>> made;
    for (const CsvCreationForm form : {CsvCreationForm::kBatch, CsvCreationForm::kSingle}) {
      SCOPED_TRACE(std::string(c.name) +
                   (form == CsvCreationForm::kBatch ? ", batch" : ", single"));
      registry::testing::TempDir dir;
      std::vector<std::string> expected;
      {
        // A limit holds for a graph of its own (no file: nothing is made to save).
        auto registry = c.memory_limit
                            ? registry::DatabaseRegistry::in_memory(
                                  "main", std::make_shared<core::SharedGraph>(core::GraphStore(),
                                                                              c.memory_limit))
                            : registry::open_databases(dir.path(), "main", std::nullopt).registry;
        core::SharedGraph& graph = registry->default_database()->graph();
        {
          core::WriteTx tx = graph.begin_write();
          c.setup(tx);
          tx.commit();
        }
        expected = names(graph);
        const auto parsed = cypher::functions::parse_json(body(c));
        ASSERT_TRUE(parsed.value);
        const HttpResponse r = c.edges ? import_csv_edges(*registry, *parsed.value, form)
                                       : import_csv_nodes(*registry, *parsed.value, form);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.body.find("\"errors\":[{"), std::string::npos) << r.body.substr(0, 300);
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(names(graph), expected);
        made.push_back(contents(graph));
        if (made.size() == 2) EXPECT_EQ(made[0], made[1]);
        // The record after the refused one keeps the value of the name it shared with it.
        if (std::find(c.added.begin(), c.added.end(), "late") != c.added.end()) {
          EXPECT_EQ(std::count_if(made.back().begin(), made.back().end(),
                                  [](const std::string& line) {
                                    return line.find(" late=Int(2)") != std::string::npos;
                                  }),
                    1);
        }
        {
          core::ReadTx read = graph.begin_read();
          EXPECT_EQ(c.edges ? read.edge_count() : read.node_count(), c.made);
          for (const std::string& key : read.property_keys()) EXPECT_NE(key, "big");
        }
        // A new name takes the next id.
        if (c.memory_limit) continue;
        {
          core::WriteTx tx = graph.begin_write();
          tx.create_node({"Fresh"}, {});
          tx.commit();
          expected.emplace_back("Fresh");
          EXPECT_EQ(names(graph), expected);
        }
        registry->default_database()->set_modified();
        registry->save_all();
      }
      auto reopened = registry::open_databases(dir.path(), "main", std::nullopt).registry;
      EXPECT_EQ(names(reopened->default_database()->graph()), expected);
    }
  }
}

}  // namespace
}  // namespace lumivale::server::http
