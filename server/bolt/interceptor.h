// The server's own statements, answered before RUN hands anything to the query engine: the admin
// gate, the user commands, the database, alias and index-information commands and the procedure
// shortcuts, tried in that order. Keywords are matched on the command text T, the statement
// trimmed and upper-cased in full Unicode; what is not recognised goes on to the engine.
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

// The statement trimmed and upper-cased in full Unicode.
std::string command_text(std::string_view statement);

// The argument of a prefix command: `text` after its first `prefix` bytes, trimmed, every
// trailing ";" removed, trimmed again.
std::string_view command_argument(std::string_view text, std::size_t prefix);

// `text` up to its first white-space character, and the rest trimmed; none when `text` holds no
// white space.
std::optional<std::pair<std::string_view, std::string_view>> split_first_word(
    std::string_view text);

}  // namespace lumivale::server::bolt
