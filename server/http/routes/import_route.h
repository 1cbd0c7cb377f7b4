// POST /api/import: a script of Cypher statements run one by one against one database, each in
// its own transaction, every failure recorded and the script carried on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/query_context.h"
#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::server::registry {
class DatabaseHandle;
}

namespace lumivale::server::http {

// At most `limit` leading bytes of `text`, moved back to the start of a UTF-8 character the cut
// would split.
std::string_view cut_at_character(std::string_view text, std::size_t limit);

// One failed statement: what the engine (or the store) said, and the trimmed statement cut to
// 200 bytes.
struct ImportFailure {
  std::string error;
  std::string statement;
};

struct ImportOutcome {
  std::uint64_t total_statements = 0;
  std::uint64_t executed = 0;
  std::vector<ImportFailure> errors;
  // The update counters summed over the statements that completed.
  cypher::eval::QueryStatistics stats;
  double time_ms = 0;
};

// Runs `statements` in order on `handle`'s database: each compiled through the shared plan cache,
// read on a read transaction or written and committed on the write transaction as its plan says,
// with `timeout` (when given) as each statement's limit, writer-lock wait included. The statements
// see `database` as their database's name (the triggers they install, list or fire are its).
// Engine work runs on the blocking pool; the writer lock is waited for in short slices.
boost::asio::awaitable<ImportOutcome> run_import_script(
    std::shared_ptr<registry::DatabaseHandle> handle, std::vector<std::string_view> statements,
    std::optional<std::chrono::nanoseconds> timeout, std::string database = {});

// The answer's body: errors, executed, stats, time_ms, total_statements.
cypher::functions::JsonValue import_result_json(const ImportOutcome& outcome);

boost::asio::awaitable<HttpResponse> import_handler(HttpState state, HttpRequest& request);

}  // namespace lumivale::server::http
