// The server's own statements over Bolt, answered before RUN hands anything to the query engine.
// What a statement is, is decided for every front end by admin::answer_statement
// (server/admin_statements/server_statement.h); here each outcome becomes Bolt's answer: a
// FAILURE with its Neo code, SHOW INDEX INFO and SHOW CONSTRAINT INFO rendered from the
// database's schema, or a result for PULL to stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/executor/plan_execution.h"
#include "server/bolt/connection.h"
#include "server/bolt/messages.h"

namespace lumivale::server::bolt {

// The answer to a server statement, or none when RUN goes on with it as Cypher.
std::optional<BoltResponse> intercept_admin_statement(BoltConnection& connection,
                                                      std::string_view statement);

// Registers `rows` as the result of a new query id for PULL to stream and answers RUN's SUCCESS
// (STREAMING, or TX_STREAMING inside a transaction). `kind` indexes "r", "w", "rw", "s".
BoltResponse admin_result_response(BoltConnection& connection, std::vector<std::string> columns,
                                   std::vector<cypher::executor::Record> rows, std::uint8_t kind);

}  // namespace lumivale::server::bolt
