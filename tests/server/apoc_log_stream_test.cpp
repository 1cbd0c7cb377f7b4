// A line the server logs reaches apoc.log.stream: the logger's recent-line output, the buffer it
// fills and the source start-up installs, read by a statement whose path names no file.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "apoc/log_source.h"
#include "cypher/cypher_error.h"
#include "libraries/register_libraries.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "server/log.h"
#include "server/startup/logging.h"

using namespace lumivale;

TEST(ApocLogStream, AServerLogLineIsStreamed) {
  lumivale::libraries::register_libraries();
  server::install_log_outputs({server::startup::make_plain_sink(nullptr, true)},
                              server::LogFilter::parse("info", nullptr));
  lumivale::apoc::set_log_lines_source(&server::startup::recent_log_lines);
  server::logger("lumivale_server::test").info("apoc log stream marker {}", 42);
  server::logger("lumivale_server::test").info("the last line");
  core::GraphStore graph;
  const cypher::session::QueryResult result = cypher::session::execute_query(
      graph,
      "CALL apoc.log.stream('nosuchfile', {last: 2}) YIELD lineNo, line, path "
      "RETURN lineNo, line, path",
      {});
  ASSERT_EQ(result.records.size(), 2u);
  const std::string first = result.records[0][1].as_string();
  EXPECT_TRUE(first.ends_with("INFO lumivale_server::test: apoc log stream marker 42")) << first;
  EXPECT_TRUE(result.records[1][1].as_string().ends_with("the last line"));
  // Positions count over the whole buffer: the last line's is one less than its size.
  EXPECT_EQ(result.records[1][0].as_int() + 1,
            static_cast<std::int64_t>(server::startup::recent_log_lines().size()));
  EXPECT_EQ(result.records[0][2].as_string(), "nosuchfile");
  lumivale::apoc::set_log_lines_source(nullptr);
}
