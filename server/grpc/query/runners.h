// The statement runner shared by ExecuteQuery and QueryChannel: one statement from its text to
// its items (one header, the records in result order, one summary), on the blocking pool.
//
// Includes the generated messages: for server/grpc/*.cpp only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cypher/session/session.h"
#include "grpc/proto/lumivale.pb.h"  // generated from server/grpc/proto/lumivale.proto
#include "server/grpc/call_status.h"
#include "server/grpc/query/item_queue.h"
#include "server/grpc/service.h"
#include "server/notification/notification.h"

namespace lumivale::server::grpc_api {

// Records are handed on in batches of this many; a failure drops the batch being filled.
inline constexpr std::size_t kRecordBatch = 256;

struct QueryRequest {
  std::string text;
  cypher::session::ParameterMap parameters;
  std::string database;  // empty: the default one
  std::vector<std::string> bookmarks;
  bool read_mode = false;
  // The request's own time-out as a point in time; the server's applies as well.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  notification::NotificationSeverity min_severity = notification::NotificationSeverity::WARNING;
  std::vector<std::string> disabled_categories;
  bool notifications = true;  // ExecuteQuery's summary carries them, the channel's never
  bool bookmark = true;       // the same for the commit's bookmark
  // The items go out as QueryChannelResponse messages of request_id (none for 0) instead.
  bool channel_items = false;
  std::uint64_t request_id = 0;
};

// Receives the items in order, a batch at a time, each as the bytes of its QueryResultItem
// message (or of its QueryChannelResponse, see QueryRequest; see AnswerSink and Offered): once it
// answers kFull the statement stops handing on; once it answers kGone nobody reads any more (the
// statement then stops pulling, a running write still completes). The runners keep a copy for as
// long as the statement waits.
using ItemSink = AnswerSink;

// Runs one statement as its own transaction. Refusals and compile errors come before any item;
// a failure while records are pulled comes after the batches already handed on. Returns the
// call's status. May set call.run_again (the writer lock is busy): nothing was handed on then.
// Every runner may set call.paused instead (the sink answered kFull): the statement goes on when
// the call resumes it, and the status returned now means nothing.
Status run_query_blocking(CallContext& call, const QueryRequest& request, const ItemSink& sink);

// Runs one statement inside the server-side transaction `transaction_id`, which it reaches
// through the session store (queued behind the calls already on it: the call may be parked). The
// statement is compiled against the transaction, so it sees the transaction's own changes, and
// runs on it under the earlier of the request's deadline, the server's and the transaction's end;
// a failed statement leaves the transaction as it was before the statement. No bookmark.
Status run_query_in_transaction(CallContext& call, const std::string& transaction_id,
                                const QueryRequest& request, const ItemSink& sink);

// Hands on a whole result the server produced without the engine's stream (its own statements):
// header, records in batches, then a summary without bookmark or notifications, timed from
// `start`. May set call.paused, as the runners do.
Status send_complete_result(CallContext& call, cypher::session::QueryResult result,
                            const ItemSink& sink, const QueryRequest& request,
                            const std::string& database,
                            std::chrono::steady_clock::time_point start);

// "OFF", "INFORMATION" (any case), anything else WARNING.
notification::NotificationSeverity grpc_min_severity(std::string_view text);

}  // namespace lumivale::server::grpc_api
