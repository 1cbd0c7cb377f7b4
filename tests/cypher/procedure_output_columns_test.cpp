// The built-in procedures' output-column table: its generated shape against its data file, the
// exact-match rules, and what the planner and the checks make of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/procedure/output_columns.h"
#include "cypher/procedure/procedure_catalog.h"
#include "cypher/session/session.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

using Columns = std::vector<std::string>;

std::optional<Columns> columns_of(std::string_view name) {
  auto found = procedure::procedure_output_columns(name);
  if (!found) return std::nullopt;
  return Columns(found->begin(), found->end());
}

// name → columns as the data file writes them, read from the source tree the program was built
// from unless LUMIVALE_SOURCE_DIR names another.
std::map<std::string, Columns> data_file() {
  const char* root = std::getenv("LUMIVALE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : LUMIVALE_TEST_SOURCE_DIR) +
                   "/cypher/procedure/output_columns.tsv");
  std::map<std::string, Columns> table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    Columns columns;
    const std::string list = line.substr(tab + 1);
    if (list != "-") {
      std::size_t start = 0;
      while (true) {
        const auto comma = list.find(',', start);
        columns.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    table.emplace(line.substr(0, tab), columns);
  }
  return table;
}

bool has_upper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isupper(c); });
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(OutputColumns, GeneratedTableMatchesItsDataFile) {
  const auto table = data_file();
  ASSERT_EQ(table.size(), 268u);
  std::set<Columns> lists;
  std::size_t lower_forms = 0;
  for (const auto& [name, columns] : table) {
    lists.insert(columns);
    EXPECT_EQ(columns_of(name), columns) << name;
    const std::string lowered = lower(name);
    if (name.starts_with("apoc.") && has_upper(name)) {
      ++lower_forms;
      EXPECT_EQ(columns_of(lowered), columns) << lowered;
    } else if (lowered != name) {
      EXPECT_FALSE(columns_of(lowered)) << lowered;  // db. and dbms. names have one spelling
    }
    // Upper case never matches, nor do near misses.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& miss : {upper, name + " ", name + "()", name.substr(1)}) {
      EXPECT_FALSE(columns_of(miss)) << miss;
    }
  }
  EXPECT_EQ(lists.size(), 77u);
  EXPECT_EQ(lower_forms, 74u);

  const auto names = procedure::known_procedure_names();
  // 342 names of the data file and its lower-case forms, 135 algorithm procedures (45 entries
  // of the algorithm catalogue, three modes each) that the catalogue's generator adds, and 160 gds
  // algorithm procedures (32 names, five modes each) that the gds table's generator adds.
  EXPECT_EQ(names.size(), 342u + 135u + 160u);
  std::size_t shortest = 1000, longest = 0;
  for (std::string_view n : names) {
    shortest = std::min(shortest, n.size());
    longest = std::max(longest, n.size());
    EXPECT_TRUE(table.contains(std::string(n)) || (n.starts_with("apoc.") && !has_upper(n)) ||
                n.starts_with("lumivale.") || n.starts_with("gds."))
        << n;
  }
  EXPECT_EQ(shortest, 7u);
  EXPECT_EQ(longest, 59u);
}

TEST(OutputColumns, ExactNamesAndDistinctAnswers) {
  EXPECT_EQ(columns_of("db.labels"), Columns{"label"});
  EXPECT_EQ(columns_of("db.info"), (Columns{"id", "name", "creationDate"}));
  EXPECT_EQ(columns_of("dbms.info"), columns_of("db.info"));
  // Known without columns differs from unknown.
  ASSERT_TRUE(columns_of("db.awaitIndex").has_value());
  EXPECT_TRUE(columns_of("db.awaitIndex")->empty());
  EXPECT_EQ(columns_of("apoc.create.setLabels"), Columns{"node"});
  EXPECT_EQ(columns_of("apoc.create.setlabels"), Columns{"node"});
  EXPECT_EQ(columns_of("apoc.coll.elements"),
            (Columns{"_1", "_2", "_3", "_4", "_5", "_6", "_7", "_8", "_9", "_10", "elements"}));
  EXPECT_EQ(columns_of("db.index.vector.queryRelationships"), (Columns{"relationship", "score"}));
  for (const char* unknown :
       {"DB.LABELS", "db.Labels", "db.index.vector.queryNodes", "db.index.fulltext.queryNodes",
        "gds.graph.List", "lumivale.pageRank.mutate", "lumivale.pagerank.stream", "", "db.inf",
        "db.index.fulltext.awaitEventuallyConsistentIndexRefreshX"}) {
    EXPECT_FALSE(columns_of(unknown)) << unknown;
  }
  EXPECT_EQ(columns_of("db.index.fulltext.awaitEventuallyConsistentIndexRefresh"), Columns{});
  // The algorithm procedures take their columns from the algorithm catalogue.
  EXPECT_EQ(columns_of("lumivale.pageRank.stream"), (Columns{"nodeId", "score"}));
  EXPECT_EQ(columns_of("lumivale.bfs.stream"),
            (Columns{"sourceNodeId", "targetNodeId", "totalCost", "nodeIds", "edgeIds", "costs"}));
  EXPECT_EQ(columns_of("lumivale.wcc.write"),
            (Columns{"nodeCount", "communityCount", "largestCommunitySize", "smallestCommunitySize",
                     "computeMillis", "writeMillis", "nodePropertiesWritten", "propertiesWritten"}));
  EXPECT_EQ(columns_of("lumivale.bfs.write"), Columns{});
  EXPECT_EQ(columns_of("lumivale.modularity.stream"), Columns{});
}

TEST(OutputColumns, CallWithoutYieldReturnsTheTableColumns) {
  core::GraphStore graph;
  struct Case {
    const char* query;
    Columns columns;
  };
  for (const Case& c :
       {Case{"CALL db.labels()", {"label"}},
        Case{"CALL dbms.components()", {"name", "versions", "edition"}},
        Case{"CALL db.labels() YIELD *", {"label"}},
        Case{"CALL db.labels() YIELD label AS l", {"l"}}, Case{"CALL db.awaitIndexes()", {}}}) {
    EXPECT_EQ(session::prepare_query(graph, c.query, {}).columns, c.columns) << c.query;
  }
}

}  // namespace
