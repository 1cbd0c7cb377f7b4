// RECORD messages written straight from result rows equal those built from the rows' values,
// for every kind of column a fixture produces.
#include <gtest/gtest.h>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/session/session.h"
#include "server/bolt/bolt_type.h"
#include "server/bolt/framing.h"
#include "server/bolt/messages.h"
#include "server/bolt/record_row.h"
#include "server/packstream/encode.h"
#include "tests/server/wire_test_util.h"

namespace lumivale::server::packstream {
namespace {

using testing::hex_text;

// Every row of the statement encoded by the row encoder and, from an independent run, by
// converting the result's values and encoding a Record; both lists of messages. The framed form
// of each row, appended after a byte already there, against that of the row encoder framed apart.
struct BothWays {
  std::vector<std::string> direct;
  std::vector<std::string> converted;
  std::vector<std::string> framed;
  std::vector<std::string> framed_apart;
};

BothWays encode_both_ways(const core::GraphAccess& graph, std::string_view query,
                          std::uint8_t major) {
  BothWays out;
  const cypher::session::PreparedQuery prepared = cypher::session::prepare_query(graph, query, {});
  cypher::session::PreparedStream opened =
      cypher::session::open_prepared_stream(graph, prepared, {});
  auto& stream = std::get<cypher::executor::ResultStream>(opened);
  const std::vector<std::optional<std::size_t>> slots = stream.result_column_slots();
  while (std::optional<cypher::frame::Row> row = stream.next_row(graph)) {
    ByteBuffer bytes;
    encode_record_row(bytes, row->slots(), slots, graph, major);
    out.direct.push_back(hex_text(bytes));
    ByteBuffer framed{0xAB};
    encode_framed_record_row(framed, row->slots(), slots, graph, major);
    out.framed.push_back(hex_text(framed));
    ByteBuffer apart{0xAB};
    apart.insert(apart.end(), bytes.begin(), bytes.end());
    bolt::frame_in_place(apart, 1);
    out.framed_apart.push_back(hex_text(apart));
  }
  const cypher::executor::QueryResult result = cypher::session::execute_query(graph, query, {});
  for (const cypher::executor::Record& record : result.records) {
    PackStreamValue::List values;
    for (const cypher::CypherValue& v : record) values.push_back(bolt::to_packstream(v, major));
    ByteBuffer bytes;
    encode_value(bolt::BoltResponse::record(std::move(values)).to_structure(), bytes);
    out.converted.push_back(hex_text(bytes));
  }
  return out;
}

TEST(packstream_record, RowEncoderMatchesConvertedValuesOnFixtureRows) {
  core::GraphStore graph;
  core::build_small_graph(graph);
  cypher::session::execute_query(
      graph,
      "CREATE (:P {name: 'Ann', score: 1.5, tags: ['a', 'b'], m: 1})-[:K {since: 2001}]->"
      "(:P:Q {name: 'Bob', big: 9223372036854775807, neg: -17, raw: null})",
      {});
  // A text longer than one chunk.
  cypher::session::execute_query(
      graph, "CREATE (:Long {text: reduce(s = '', i IN range(1, 7000) | s + '0123456789')})", {});
  const char* queries[] = {
      "RETURN 1 AS a, 2.5 AS b, 'x' AS c, null AS d, true AS e, -129 AS f, 40000 AS g",
      "RETURN [1, 'two', 3.0, null] AS l, {k: 1, j: [true]} AS m, 'a long text of more than "
      "fifteen bytes' AS s",
      "MATCH (n:N) RETURN n.v AS v, n, n.v * 1.5 AS f, n.v > 5 AS big ORDER BY v",
      "MATCH (a:N)-[r]->(b) RETURN a.v AS av, r, b ORDER BY av, b.v",
      "MATCH (a:N)-[r*2]->(b) RETURN r, a.v AS av ORDER BY av, b.v LIMIT 30",
      "MATCH (a:P)-[r:K]->(b) RETURN a, r, b, [a, b] AS both, {x: a} AS m",
      "MATCH (n:P) RETURN n.name AS name, n.score AS score, n.tags AS tags, n.big AS big, "
      "n.neg AS neg, n.missing AS missing ORDER BY name",
      "UNWIND [1, 2, 3, 40, -300, 70000] AS i RETURN i, i * 1000000000 AS g, [i] AS l",
      "MATCH (n:N) WITH n.v % 3 AS k, collect(n.v) AS vs RETURN k, vs ORDER BY k",
      "MATCH (n:Long) RETURN n.text AS t, size(n.text) AS n",
  };
  std::size_t rows = 0;
  for (const char* query : queries) {
    for (std::uint8_t major : {std::uint8_t{5}, std::uint8_t{6}}) {
      SCOPED_TRACE(query);
      const BothWays both = encode_both_ways(graph, query, major);
      EXPECT_FALSE(both.direct.empty());
      EXPECT_EQ(both.direct, both.converted);
      EXPECT_EQ(both.framed, both.framed_apart);
      rows += both.direct.size();
    }
  }
  EXPECT_GT(rows, 100u);
}

TEST(packstream_record, ColumnsWithoutSlotsAndEmptyRows) {
  core::GraphStore graph;
  ByteBuffer out;
  const std::vector<std::optional<std::size_t>> none{std::nullopt, std::nullopt};
  encode_record_row(out, {}, none, graph, 5);
  EXPECT_EQ(hex_text(out), "B1 71 92 C0 C0");
  out.clear();
  encode_record_row(out, {}, {}, graph, 5);
  EXPECT_EQ(hex_text(out), "B1 71 90");
}

}  // namespace
}  // namespace lumivale::server::packstream
