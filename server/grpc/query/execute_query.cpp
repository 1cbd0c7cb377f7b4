// ExecuteQuery: one statement, answered as a stream of items.
#include <memory>
#include <optional>
#include <string>

#include "server/grpc/admin_commands.h"
#include "server/grpc/operations.h"
#include "server/grpc/query/runners.h"
#include "server/grpc/query/statement_log.h"
#include "server/grpc/status.h"
#include "server/grpc/value_convert.h"
#include "server/log.h"

namespace lumivale::server::grpc_api {

namespace {

// A statement waiting for room, whose slow-query warning comes once it is over.
class LoggedWhenOver final : public PausedWork {
 public:
  LoggedWhenOver(std::shared_ptr<PausedWork> statement, const ServerSettings* settings,
                 std::chrono::steady_clock::time_point started, std::string text)
      : statement_(std::move(statement)),
        settings_(settings),
        started_(started),
        text_(std::move(text)) {}

  std::optional<Status> resume() override {
    std::optional<Status> status = statement_->resume();
    if (status) {
      warn_if_slow_statement(settings_, std::chrono::steady_clock::now() - started_, text_);
    }
    return status;
  }

 private:
  std::shared_ptr<PausedWork> statement_;
  const ServerSettings* settings_;
  std::chrono::steady_clock::time_point started_;
  std::string text_;
};

Status run_statement(CallContext& call, const v1::ExecuteQueryRequest& request,
                     const QueryRequest& query, const ItemSink& sink) {
  // The server's own statements first, before any access check.
  if (std::optional<Status> answered =
          answer_admin_statement(call, query, sink, StatementMethod::ExecuteQuery,
                                 request.transaction_id())) {
    return *answered;
  }
  if (!request.transaction_id().empty()) {
    return run_query_in_transaction(call, request.transaction_id(), query, sink);
  }
  return run_query_blocking(call, query, sink);
}

}  // namespace

Status execute_query(CallContext& call, const v1::ExecuteQueryRequest& request,
                     const AnswerSink& emit) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (!call.retried && !request.impersonate_user().empty()) {
    logger("lumivale_server::grpc").debug("impersonating user: {}", request.impersonate_user());
  }
  QueryRequest query;
  query.text = request.query();
  query.database = request.database();
  query.bookmarks.assign(request.bookmarks().begin(), request.bookmarks().end());
  if (Status s = convert_grpc_parameters(request.parameters(), query.parameters); !s.ok()) {
    return s;
  }
  query.read_mode = request.access_mode() == "r" || request.access_mode() == "R";
  if (request.timeout_ms() > 0) {
    query.deadline = call.started + std::chrono::milliseconds(request.timeout_ms());
  }
  query.min_severity = grpc_min_severity(request.notification_minimum_severity());
  query.disabled_categories.assign(request.notification_disabled_categories().begin(),
                                   request.notification_disabled_categories().end());
  // Kept by a statement that waits for room: `emit` belongs to the call, which outlives it.
  const ItemSink& sink = emit;
  Status status = run_statement(call, request, query, sink);
  if (call.paused) {
    call.paused = std::make_shared<LoggedWhenOver>(std::move(call.paused),
                                                    call.service.settings.get(), call.started,
                                                    std::move(query.text));
    return status;
  }
  // Logged once, when the statement is over (not when it is only put back for a lock).
  if (!call.run_again && !call.parked) {
    warn_if_slow_statement(call.service.settings.get(),
                           std::chrono::steady_clock::now() - call.started, query.text);
  }
  return status;
}

}  // namespace lumivale::server::grpc_api
