#include "server/grpc/query/statement_log.h"

#include <string>

#include "server/log.h"
#include "server/statement/autocommit.h"

namespace lumivale::server::grpc_api {

void warn_if_slow_statement(const ServerSettings* settings, std::chrono::nanoseconds elapsed,
                            std::string_view text) {
  if (!settings) return;
  std::optional<statement::SlowQuery> slow = statement::slow_query(*settings, elapsed, text);
  if (!slow) return;
  logger("lumivale_server::grpc")
      .warn("slow query ({}ms): {}{} elapsed_ms={}", slow->elapsed_ms, slow->shown,
            slow->cut ? "..." : "", slow->elapsed_ms);
}

}  // namespace lumivale::server::grpc_api
