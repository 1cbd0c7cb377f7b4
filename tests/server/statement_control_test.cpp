// Which statements the front ends run on the control lane: SHOW and TERMINATE TRANSACTIONS by
// their leading words, whatever the case and blanks, and nothing that only starts alike.
#include <gtest/gtest.h>

#include "server/statement/autocommit.h"

namespace lumivale::server::statement {
namespace {

TEST(ControlsRunningStatements, LeadingWordsDecide) {
  struct Case {
    const char* text;
    bool controls;
  };
  const Case cases[] = {
      {"SHOW TRANSACTIONS", true},
      {"  show\n tx", true},
      {"SHOW TRANSACTION YIELD transactionId WHERE username = 'a'", true},
      {"TERMINATE TRANSACTION 'neo4j-transaction-3'", true},
      {"terminate Transactions $ids", true},
      {"SHOW TRANSACTIONS;", true},
      {"SHOW TRANSACTIONSX", false},
      {"SHOW INDEXES", false},
      {"SHOW", false},
      {"TERMINATE", false},
      {"MATCH (n) RETURN n", false},
      {"CALL apoc.util.sleep(100) RETURN 1", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(controls_running_statements(c.text), c.controls) << c.text;
}

}  // namespace
}  // namespace lumivale::server::statement
