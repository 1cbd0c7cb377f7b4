// Node properties read from the store's integer columns while a chunk's reads are installed: every
// answer and error is the record's, through values of other kinds, missing values, ids that are
// no node and writes made while the reads are installed; and the columns do answer once a table's
// worth of reads asked for them.
#include "cypher/eval/column_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr std::int64_t kNodes = 3000;

// v = i except every 7th node (none) and node 100 (null); w = i, and 'text' on node 2999; the
// last node is deleted, so its id is no node.
struct Fixture {
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;
  Fixture() {
    for (std::int64_t i = 0; i < kNodes; ++i) {
      core::PropertyMap props;
      if (i == 100) {
        props.emplace("v", core::PropertyValue());
      } else if (i % 7 != 0) {
        props.emplace("v", i);
      }
      if (i == kNodes - 1) {
        props.emplace("w", std::string("text"));
      } else {
        props.emplace("w", i);
      }
      ids.push_back(graph.create_node({"P"}, std::move(props)));
    }
    const std::uint64_t gone = graph.create_node({"P"}, {});
    graph.delete_node(gone);
    ids.push_back(gone);
  }
};

std::string read_text(const core::GraphAccess& graph, std::uint64_t id, const char* key) {
  try {
    return debug_value_text(eval::referenced_node_property(graph, id, key));
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

std::vector<std::string> read_all(const Fixture& f, const char* key) {
  std::vector<std::string> out;
  for (const std::uint64_t id : f.ids) out.push_back(read_text(f.graph, id, key));
  return out;
}

std::uint64_t column_bytes(const core::GraphStore& graph) {
  for (const auto& part : graph.memory_breakdown()) {
    if (part.name == "node_columns") return part.bytes;
  }
  return 0;
}

}  // namespace

TEST(ColumnReads, AnswersAreTheRecordsAndTheColumnsAnswerOnceDue) {
  Fixture f;
  const std::vector<std::string> v = read_all(f, "v");
  const std::vector<std::string> w = read_all(f, "w");
  ASSERT_EQ(v[7], "null");
  ASSERT_EQ(v[8], "8");
  ASSERT_NE(v.back().find("error: "), std::string::npos);
  EXPECT_EQ(column_bytes(f.graph), 0u);  // plain reads build nothing
  const eval::ColumnReads reads(f.graph);
  // Three passes: the first's reads make the column due, the later ones read from it.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(read_all(f, "v"), v);
    EXPECT_EQ(read_all(f, "w"), w);  // its column holds a STRING: the records answer
  }
  EXPECT_GT(column_bytes(f.graph), 0u);
}

TEST(ColumnReads, WritesWhileInstalledAreSeenAndOtherGraphsReadTheirRecords) {
  Fixture f;
  Fixture other;
  const eval::ColumnReads reads(f.graph);
  for (int pass = 0; pass < 2; ++pass) (void)read_all(f, "v");
  ASSERT_GT(column_bytes(f.graph), 0u);
  // A write changes the table: every later read is the record's again.
  core::PropertyMap changed;
  changed.emplace("v", std::int64_t{-5});
  f.graph.set_node_properties(f.ids[8], std::move(changed));
  EXPECT_EQ(read_text(f.graph, f.ids[8], "v"), "-5");
  EXPECT_EQ(read_text(f.graph, f.ids[9], "v"), "9");
  core::PropertyMap other_value;
  other_value.emplace("v", std::int64_t{77});
  other.graph.set_node_properties(other.ids[9], std::move(other_value));
  EXPECT_EQ(read_text(other.graph, other.ids[9], "v"), "77");
  EXPECT_EQ(read_text(other.graph, other.ids[10], "v"), "10");
}
