#include "server/grpc/dispatch.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/query_limits.h"
#include "server/auth/privilege.h"
#include "server/auth/role.h"
#include "server/blocking.h"
#include "server/grpc/operations.h"
#include "server/grpc/query/item_queue.h"
#include "server/grpc/query/paused_statement.h"
#include "server/grpc/query/query_channel.h"
#include "server/grpc/sessions/grpc_session.h"
#include "server/grpc/wire_check.h"
#include "server/log.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/request_budget.h"
#include "server/statement/autocommit.h"
#include "server/statement/inline_read.h"
#include "server/user_shares.h"

namespace lumivale::server::grpc_api {
namespace {

using google::protobuf::Descriptor;

enum class Flow : std::uint8_t {
  kUnary,         // one request message, one answer
  kServerStream,  // one request message, a stream of answers
  kChannel,       // a stream each way
  kSubscribe,     // refused at once, unread
};

// Hands on the encoded answers in order (one for a unary method).
using Runner = Status (*)(CallContext& call, const std::string& payload, const AnswerSink& emit);

// Parses the checked payload, runs the operation, encodes its answer.
template <class Request, class Response, Status (*Op)(CallContext&, const Request&, Response&)>
Status run_unary(CallContext& call, const std::string& payload, const AnswerSink& emit) {
  Request request;
  // The wire check passed, so this refuses nothing a client can send on purpose.
  if (!request.ParseFromString(payload)) {
    return Status(StatusCode::INTERNAL, std::string(kDecodeFailurePrefix) + "invalid message");
  }
  Response response;
  Status status = Op(call, request, response);
  if (!status.ok()) return status;
  std::string out;
  if (!response.SerializeToString(&out)) {
    return Status(StatusCode::INTERNAL, "Error compressing: the answer cannot be encoded");
  }
  std::vector<std::string> answer;
  answer.push_back(std::move(out));
  std::size_t next = 0;
  emit(answer, next);
  return Status::OK;
}

// A server-streaming method whose operation hands back its items already encoded.
template <class Request, Status (*Op)(CallContext&, const Request&, const AnswerSink&)>
Status run_stream(CallContext& call, const std::string& payload, const AnswerSink& emit) {
  Request request;
  if (!request.ParseFromString(payload)) {
    return Status(StatusCode::INTERNAL, std::string(kDecodeFailurePrefix) + "invalid message");
  }
  return Op(call, request, emit);
}

struct Method {
  std::string_view name;
  Flow flow;
  const Descriptor* request;
  Runner run;
};

template <class Request, class Response, Status (*Op)(CallContext&, const Request&, Response&)>
Method unary(std::string_view name, Flow flow = Flow::kUnary) {
  return Method{name, flow, Request::descriptor(), &run_unary<Request, Response, Op>};
}

const std::vector<Method>& methods() {
  using namespace v1;  // NOLINT(google-build-using-namespace)
  static const std::vector<Method> table = [] {
    std::vector<Method> t;
    t.push_back(Method{"ExecuteQuery", Flow::kServerStream, ExecuteQueryRequest::descriptor(),
                       &run_stream<ExecuteQueryRequest, execute_query>});
    t.push_back(unary<CreateNodeRequest, NodeResponse, create_node>("CreateNode"));
    t.push_back(unary<GetNodeRequest, NodeResponse, get_node>("GetNode"));
    t.push_back(unary<DeleteNodeRequest, EmptyResponse, delete_node>("DeleteNode"));
    t.push_back(unary<CreateEdgeRequest, EdgeResponse, create_edge>("CreateEdge"));
    t.push_back(unary<GetEdgeRequest, EdgeResponse, get_edge>("GetEdge"));
    t.push_back(unary<DeleteEdgeRequest, EmptyResponse, delete_edge>("DeleteEdge"));
    t.push_back(
        unary<UpdatePropertiesRequest, EmptyResponse, update_properties>("UpdateProperties"));
    t.push_back(unary<BeginTransactionRequest, TransactionIdResponse, begin_transaction>(
        "BeginTransaction"));
    t.push_back(
        unary<CommitTransactionRequest, CommitResponse, commit_transaction>("CommitTransaction"));
    t.push_back(unary<RollbackTransactionRequest, EmptyResponse, rollback_transaction>(
        "RollbackTransaction"));
    t.push_back(unary<CreateIndexRequest, EmptyResponse, create_index>("CreateIndex"));
    t.push_back(unary<DropIndexRequest, EmptyResponse, drop_index>("DropIndex"));
    t.push_back(unary<EmptyRequest, NameListResponse, get_labels>("GetLabels"));
    t.push_back(
        unary<EmptyRequest, NameListResponse, get_relationship_types>("GetRelationshipTypes"));
    t.push_back(unary<EmptyRequest, NameListResponse, get_property_keys>("GetPropertyKeys"));
    t.push_back(unary<EmptyRequest, CountResponse, get_node_count>("GetNodeCount"));
    t.push_back(unary<EmptyRequest, CountResponse, get_edge_count>("GetEdgeCount"));
    t.push_back(
        unary<BatchCreateNodesRequest, IdListResponse, batch_create_nodes>("BatchCreateNodes"));
    t.push_back(
        unary<BatchCreateEdgesRequest, IdListResponse, batch_create_edges>("BatchCreateEdges"));
    t.push_back(Method{"QueryChannel", Flow::kChannel, QueryChannelRequest::descriptor(), nullptr});
    t.push_back(Method{"Subscribe", Flow::kSubscribe, SubscribeRequest::descriptor(), nullptr});
    return t;
  }();
  return table;
}

// The method a request path names exactly ("/lumivale.v1.LumivaleService/GetNode"; a query part
// is not part of the name); none for any other path.
const Method* route(std::string_view path) {
  if (const std::size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  if (path.size() < kServiceName.size() + 2 || path.front() != '/' ||
      path.substr(1, kServiceName.size()) != kServiceName || path[kServiceName.size() + 1] != '/') {
    return nullptr;
  }
  const std::string_view name = path.substr(kServiceName.size() + 2);
  for (const Method& m : methods()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::optional<std::string> first_authorization(const CallInfo& ctx) {
  return ctx.first("authorization");
}

// A call answered at once with a status, its request unread.
class Refusal final : public AsyncCall {
 public:
  Refusal(std::unique_ptr<AsyncCallSlot> slot, Status status) : AsyncCall(std::move(slot)) {
    Finish(std::move(status));
  }
  void OnDone() override { delete this; }
};

// The unary and server-streaming flows: the first message is the request, every further one is
// checked and dropped, and only once the client has sent everything does the operation run.
class UnaryCall final : public AsyncCall {
 public:
  UnaryCall(std::unique_ptr<AsyncCallSlot> slot, std::shared_ptr<const GrpcService> service,
            const Method& method)
      : AsyncCall(std::move(slot)), service_(std::move(service)), ctx_(context()), method_(method) {
    // A call queued behind another on its transaction runs again when its turn comes (or when it
    // went away meanwhile, to end).
    ticket_ = std::make_shared<CallTicket>([this] {
      // The turn may come before the run that queued the call has returned: that run then goes
      // on itself instead.
      if (gate_.exchange(kResumed) == kParked) run_again_on_lane();
    });
    call_.emplace(*service_, first_authorization(*ctx_), std::string(ctx_->peer_text()));
    call_->ticket = ticket_;
    call_->client_gone = gone_;
    call_->answers_may_be_dropped = [this](bool may) { AnswersMayBeDropped(may); };
    // The credentials are checked on the head, before any byte of the body is taken; a check
    // that needs a password hash runs on the control lane, which statements never fill.
    if (call_->authenticate_without_hashing()) {
      authenticated();
    } else {
      // An administrator's check never waits behind other users' log-ons.
      boost::asio::post(call_->names_an_administrator() ? admin_pool() : control_pool(), [this] {
        call_->authenticate();
        authenticated();
      });
    }
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // The transport ended the call itself (a refused message, a passed deadline, the client
      // gone): no operation runs.
      if (ctx_->IsCancelled()) {
        Finish(Status::CANCELLED);
        return;
      }
      if (!request_) {
        Finish(Status(StatusCode::INTERNAL, "Missing request message."));
      } else {
        start_operation();
      }
      return;
    }
    std::string payload = std::move(in_);
    in_.clear();
    std::uint64_t nested = 0;
    if (std::optional<std::string> fault =
            wire_check_for_parse(*method_.request, payload, &nested)) {
      Finish(Status(StatusCode::INTERNAL, std::move(*fault)));
      return;
    }
    if (!request_) {
      // What parsing it and converting its values will hold is charged before either starts.
      if (!decoded_.grow(decoded_request_bytes(payload.size(), nested))) {
        Finish(Status(StatusCode::RESOURCE_EXHAUSTED, cypher::eval::kMemoryLimitMessage));
        return;
      }
      request_ = std::move(payload);
    }
    StartRead(&in_);
  }

  void OnDone() override { delete this; }

 private:
  // The credentials are checked: a refusal ends the call, its body unread; otherwise the
  // request is read.
  void authenticated() {
    if (Status refused = call_->authenticate(); !refused.ok()) {
      Finish(std::move(refused));
      return;
    }
    // A logged-on user has at most its share of the calls in flight, and is told of its end.
    const auto end = [gone = gone_, ticket = ticket_] {
      gone->store(true);
      ticket->cancel();
    };
    if (auto refused = take_call_share(*service_, call_->caller, end, share_, live_)) {
      Finish(std::move(*refused));
      return;
    }
    if (call_->caller.user_name) CallerIs(*call_->caller.user_name, administers());
    ConnectionLoggedOn();
    StartRead(&in_);
  }

  void start_operation() {
    // The operation may wait for locks: never on the transport's threads. The call counts as one
    // task of the pool from here until its answer is handed over, also while it waits between two
    // tries for a lock, so shutdown waits for it. The server's time-out counts from here, not
    // from the head: a long upload takes none of it.
    call_->started = std::chrono::steady_clock::now();
    detail::blocking_task_started();
    // A small read whose plan is compiled already costs less than the hand-off to the pool: it
    // runs here.
    if (runs_inline()) {
      call_->on_io_thread = true;
      run();
      return;
    }
    // An administrator's SHOW and TERMINATE TRANSACTIONS, and any other call of theirs while the
    // pool is busy, run on the administrators' lane: an administrator sees and stops the
    // statements that fill the pool. Other users' SHOW TRANSACTIONS are statements like any.
    if (statement_lane(administers(), controls_statements()) == Lane::Admin) {
      boost::asio::post(admin_pool(), [this] { run(); });
      return;
    }
    // A new operation that finds the pool and its queue full is refused at once; the end of a
    // transaction never is.
    const bool ends_transaction =
        method_.name == "CommitTransaction" || method_.name == "RollbackTransaction";
    if (!ends_transaction && statement_refused()) {
      end(Status(StatusCode::RESOURCE_EXHAUSTED, std::string(kServerBusyMessage)));
      return;
    }
    // So is one of a logged-on user past its share of the pool.
    if (!ends_transaction && call_->caller.user_name) {
      std::optional<ShareHold> taken =
          statement_shares().try_take(*call_->caller.user_name, administers());
      if (!taken) {
        end(Status(StatusCode::RESOURCE_EXHAUSTED, std::string(kShareBusyMessage)));
        return;
      }
      statement_share_ = std::move(*taken);
    }
    post_blocking([this] { run(); });
  }

  // An ExecuteQuery of one cached cheap read on the default database, outside a transaction.
  bool runs_inline() {
    if (method_.name != "ExecuteQuery" || request_->size() > statement::kInlineRequestBytes) {
      return false;
    }
    v1::ExecuteQueryRequest request;
    if (!request.ParseFromString(*request_) ||
        request.query().size() > statement::kInlineTextBytes || !request.database().empty() ||
        !request.transaction_id().empty() || request.bookmarks_size() > 0) {
      return false;
    }
    const registry::HandlePtr handle = service_->registry->default_database();
    return handle && statement::cached_cheap_read(handle->graph(), request.query()) != nullptr;
  }

  // Whether the authenticated caller has ADMIN's rights (anyone has, on a server without users).
  bool administers() const {
    const std::uint8_t role = call_->caller.role ? call_->caller.role->byte() : auth::Role::kNoRole;
    return !auth::privilege_refusal(role, true, false).has_value();
  }

  // Whether the call is an ExecuteQuery outside a transaction of SHOW or TERMINATE TRANSACTIONS.
  // Read from the request's first field, the query text, where encoders put it; a request laid
  // out otherwise runs in the pool like any statement.
  bool controls_statements() const {
    if (method_.name != "ExecuteQuery" || !request_) return false;
    const std::string& wire = *request_;
    if (wire.empty() || static_cast<unsigned char>(wire[0]) != 0x0A) return false;
    std::uint64_t length = 0;
    std::size_t at = 1;
    for (int shift = 0; at < wire.size() && shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(wire[at++]);
      length |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    if (length > wire.size() - at) return false;
    if (!statement::controls_running_statements(std::string_view(wire).substr(at, length))) {
      return false;
    }
    v1::ExecuteQueryRequest request;
    return request.ParseFromString(wire) && request.transaction_id().empty();
  }

  // After the queue ends the call the reactor may be gone at once: nothing of it is touched
  // past that point.
  void run() {
    Status status;
    gate_.store(kRunning);
    call_->run_again = false;
    call_->parked = false;
    call_->paused.reset();
    try {
      // A user who changes its own password keeps this call.
      LiveSessions::Acting acting(live_);
      status = method_.run(*call_, *request_, emit_);
      call_->on_io_thread = false;
    } catch (const std::exception& e) {
      call_->on_io_thread = false;
      logger("lumivale_server::grpc").error("gRPC {} failed: {}", method_.name, e.what());
      status = Status(StatusCode::INTERNAL, e.what());
      call_->run_again = false;
      call_->parked = false;
      call_->paused.reset();
    }
    if (call_->paused) {
      wait_for_room();
      return;
    }
    if (call_->parked) {
      call_->retried = true;
      // The ticket runs it again, unless its turn came already.
      if (gate_.exchange(kParked) == kResumed) run_again_on_lane();
      return;
    }
    if (call_->run_again && ticket_->cancelled()) {
      // Gone while waiting for a lock: shutdown and the lock's holder must not wait for it.
      call_->run_again = false;
      status = Status(StatusCode::CANCELLED, "call cancelled");
    }
    if (call_->run_again) {
      call_->retried = true;
      // A lock was taken: try again in a millisecond, holding no pool thread meanwhile.
      if (!retry_) retry_.emplace(blocking_pool().get_executor());
      retry_->expires_after(std::chrono::milliseconds(1));
      retry_->async_wait([this](const boost::system::error_code&) { run(); });
      return;
    }
    end(std::move(status));
  }

  // Runs the call again where an administrator's call goes on beside a busy pool.
  void run_again_on_lane() {
    if (statement_lane(administers(), false) == Lane::Admin) {
      boost::asio::post(admin_pool(), [this] { run(); });
    } else {
      post_blocking([this] { run(); });
    }
  }

  // The operation filled the queue and waits, holding no pool thread.
  void wait_for_room() {
    grpc_api::wait_for_room(queue_, *call_, method_.name, idle_,
                            [this](Status status) { end(std::move(status)); });
  }

  void end(Status status) {
    decoded_.reset();
    statement_share_.reset();
    queue_.end(std::move(status));
    detail::blocking_task_finished();
  }

  // Every queued answer in one write, framed straight from the queue's items in flight, which
  // stay until the write completes.
  void write(const std::vector<std::string>& answers) {
    StartWriteAll(&answers, kPlainAnswerBytes);
  }

  // The last answers and the status in one step.
  void write_and_finish(const std::vector<std::string>& answers, Status status) {
    StartWriteAllAndFinish(&answers, kPlainAnswerBytes, std::move(status));
  }

  void OnWriteDone(bool ok) override { queue_.written(ok); }
  void OnCancel() override {
    gone_->store(true);
    queue_.cancel();
    ticket_->cancel();
  }

  std::shared_ptr<const GrpcService> service_;
  CallInfo* ctx_;
  const Method& method_;
  std::shared_ptr<CallTicket> ticket_;
  static constexpr int kRunning = 0;
  static constexpr int kParked = 1;
  static constexpr int kResumed = 2;
  std::atomic<int> gate_{kRunning};
  std::string in_;
  std::optional<std::string> request_;
  // What the request's parsed and converted form holds, until the operation is over.
  RequestCharge decoded_;
  std::optional<CallContext> call_;
  ItemQueue queue_{[this](const std::vector<std::string>& answers) { write(answers); },
                   [this](Status status) { Finish(std::move(status)); },
                   [this](const std::vector<std::string>& answers, Status status) {
                     write_and_finish(answers, std::move(status));
                   }};
  const AnswerSink emit_ = [this](std::vector<std::string>& answers, std::size_t& next) {
    return queue_.offer_all(answers, next);
  };
  const std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
  // The caller's place among its calls in flight, and the call among its user's sessions.
  ShareHold share_;
  LiveSessions::Session live_;
  // The operation's place among its user's statements in the pool.
  ShareHold statement_share_;
  // Made at the first retry: making a timer takes a lock every pool thread shares.
  std::optional<boost::asio::steady_timer> retry_;
  IdleWatchHold idle_{blocking_pool().get_executor()};
};

}  // namespace

std::optional<Status> take_call_share(const GrpcService& service, const GrpcCaller& caller,
                                      std::function<void()> on_end, ShareHold& share,
                                      LiveSessions::Session& live) {
  const std::optional<std::string>& user = caller.user_name;
  if (!user) return std::nullopt;
  std::optional<ShareHold> taken =
      service.call_shares->try_take(*user, caller.role && *caller.role == auth::Role::ADMIN);
  if (!taken) return Status(StatusCode::RESOURCE_EXHAUSTED, std::string(kShareBusyMessage));
  share = std::move(*taken);
  live = LiveSessions::instance().add(*user, std::move(on_end));
  return std::nullopt;
}

AsyncCallQueues::Factory make_dispatcher(std::shared_ptr<const GrpcService> service) {
  return [service = std::move(service)](std::unique_ptr<AsyncCallSlot> slot) {
    const Method* method = route(slot->ctx.method());
    if (method == nullptr) {
      new Refusal(std::move(slot), Status(StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    // An encoding the service cannot read ends the call before any message is read.
    if (slot->ctx.request_encoding == MessageEncoding::kUnsupported) {
      std::string text = "Content is compressed with `" + slot->ctx.request_encoding_name +
                         "` which isn't supported";
      new Refusal(std::move(slot), Status(StatusCode::UNIMPLEMENTED, std::move(text)));
      return;
    }
    switch (method->flow) {
      case Flow::kSubscribe:
        // Refused before any credential check, whatever the stream holds.
        new Refusal(std::move(slot),
                    Status(StatusCode::UNIMPLEMENTED, "subscribe is not yet implemented"));
        return;
      case Flow::kChannel:
        make_query_channel(service, std::move(slot));
        return;
      case Flow::kUnary:
      case Flow::kServerStream:
        break;
    }
    new UnaryCall(std::move(slot), service, *method);
  };
}

}  // namespace lumivale::server::grpc_api
