#include "server/grpc/query/query_channel.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cypher/eval/query_limits.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/blocking.h"
#include "server/grpc/admin_commands.h"
#include "server/grpc/query/item_queue.h"
#include "server/grpc/query/paused_statement.h"
#include "server/grpc/query/runners.h"
#include "server/grpc/query/statement_log.h"
#include "server/grpc/status.h"
#include "server/grpc/value_convert.h"
#include "server/grpc/wire_check.h"
#include "server/log.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/request_budget.h"
#include "server/statement/inline_read.h"

namespace lumivale::server::grpc_api {
namespace {

// The code an error item carries: a time-out on the channel is an internal failure of the
// request, every other status keeps its own code.
int channel_error_code(const Status& status) {
  switch (status.error_code()) {
    case StatusCode::NOT_FOUND:
    case StatusCode::INVALID_ARGUMENT:
    case StatusCode::PERMISSION_DENIED:
    case StatusCode::RESOURCE_EXHAUSTED:
    case StatusCode::CANCELLED:
    case StatusCode::INTERNAL:
      return static_cast<int>(status.error_code());
    default:
      return static_cast<int>(StatusCode::INTERNAL);
  }
}

class QueryChannel final : public AsyncCall {
 public:
  QueryChannel(std::shared_ptr<const GrpcService> service, std::unique_ptr<AsyncCallSlot> slot)
      : AsyncCall(std::move(slot)), service_(std::move(service)), ctx_(context()) {
    call_.emplace(*service_, ctx_->first("authorization"), std::string(ctx_->peer_text()));
    call_->client_gone = gone_;
    // Each statement on the channel says whether its answers may be dropped.
    call_->answers_may_be_dropped = [this](bool may) { AnswersMayBeDropped(may); };
    // The credentials are checked on the head, before any request is taken; a check that needs
    // a password hash runs on the control lane, which statements never fill.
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
      Finish(Status::OK);
      return;
    }
    std::string payload = std::move(in_);
    in_.clear();
    std::uint64_t nested = 0;
    if (wire_check_for_parse(*v1::QueryChannelRequest::descriptor(), payload, &nested)) {
      Finish(Status::OK);
      return;
    }
    // What parsing the request and converting its values will hold is charged before either
    // starts; a request that cannot be held is answered with the memory error, and the channel
    // goes on.
    if (!decoded_.grow(decoded_request_bytes(payload.size(), nested))) {
      request_.Clear();
      request_.set_request_id(request_id_of(payload));
      request_started_ = std::chrono::steady_clock::now();
      detail::blocking_task_started();
      request_over(Status(StatusCode::RESOURCE_EXHAUSTED, cypher::eval::kMemoryLimitMessage));
      return;
    }
    if (!request_.ParseFromString(payload)) {
      Finish(Status::OK);
      return;
    }
    // The request's time-outs count from here, however often a busy lock puts it back.
    request_started_ = std::chrono::steady_clock::now();
    call_->retried = false;
    detail::blocking_task_started();
    // A small read whose plan is compiled already costs less than the two hand-offs of the pool:
    // it runs here. Everything else (the first request, which may check a password, and any
    // statement that may wait or run long) goes to the pool.
    if (runs_inline(payload.size())) {
      call_->on_io_thread = true;
      run();
      return;
    }
    // A new statement that finds the pool and its queue full is refused at once, and so is one
    // of a logged-on user past its share of the pool.
    if (statement_refused()) {
      request_over(Status(StatusCode::RESOURCE_EXHAUSTED, std::string(kServerBusyMessage)));
      return;
    }
    if (const std::optional<std::string>& user = call_->caller.user_name) {
      std::optional<ShareHold> taken = statement_shares().try_take(
          *user, call_->caller.role && *call_->caller.role == auth::Role::ADMIN);
      if (!taken) {
        request_over(Status(StatusCode::RESOURCE_EXHAUSTED, std::string(kShareBusyMessage)));
        return;
      }
      statement_share_ = std::move(*taken);
    }
    post_blocking([this] { run(); });
  }

  void OnWriteDone(bool ok) override { queue_.written(ok); }
  void OnCancel() override {
    gone_->store(true);
    queue_.cancel();
  }

  void OnDone() override { delete this; }

 private:
  void run() {
    call_->run_again = false;
    call_->paused.reset();
    Status status;
    try {
      // A user who changes its own password keeps this channel.
      LiveSessions::Acting acting(live_);
      status = execute();
      call_->on_io_thread = false;
    } catch (const std::exception& e) {
      call_->on_io_thread = false;
      logger("lumivale_server::grpc").error("gRPC QueryChannel failed: {}", e.what());
      status = Status(StatusCode::INTERNAL, e.what());
      call_->run_again = false;
      call_->paused.reset();
    }
    if (call_->paused) {
      wait_for_room();
      return;
    }
    if (call_->run_again) {
      call_->retried = true;
      if (!retry_) retry_.emplace(blocking_pool().get_executor());
      retry_->expires_after(std::chrono::milliseconds(1));
      retry_->async_wait([this](const boost::system::error_code&) { run(); });
      return;
    }
    if (!authenticated_) {
      detail::blocking_task_finished();
      Finish(std::move(status));
      return;
    }
    request_over(std::move(status));
  }

  // The request's statement filled the queue and waits, holding no pool thread.
  void wait_for_room() {
    grpc_api::wait_for_room(queue_, *call_, "QueryChannel", idle_,
                            [this](Status status) { request_over(std::move(status)); });
  }

  // The credentials are checked: a refusal ends the call, nothing read; otherwise the first
  // request is read.
  void authenticated() {
    if (Status refused = call_->authenticate(); !refused.ok()) {
      Finish(std::move(refused));
      return;
    }
    // A logged-on user has at most its share of the calls in flight; a channel is one while it
    // is open, and its running statement stops once its user is dropped.
    if (auto refused = take_call_share(
            *service_, call_->caller, [gone = gone_] { gone->store(true); }, share_, live_)) {
      Finish(std::move(*refused));
      return;
    }
    authenticated_ = true;
    // Its answers not yet read count in its user's share of the answer budget, as a unary
    // call's do.
    if (call_->caller.user_name) {
      CallerIs(*call_->caller.user_name,
               call_->caller.role && *call_->caller.role == auth::Role::ADMIN);
    }
    ConnectionLoggedOn();
    StartRead(&in_);
  }

  // The id of a request too large to parse, read from its own field (none: 0).
  static std::uint64_t request_id_of(std::string_view wire) {
    const std::uint32_t number = v1::QueryChannelRequest::kRequestIdFieldNumber;
    std::size_t at = 0;
    const auto varint = [&](std::uint64_t& out) {
      out = 0;
      for (int shift = 0; at < wire.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(wire[at++]);
        out |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
      }
      return false;
    };
    std::uint64_t found = 0;
    while (at < wire.size()) {
      std::uint64_t key = 0;
      std::uint64_t value = 0;
      if (!varint(key)) break;
      switch (key & 7) {
        case 0:
          if (!varint(value)) return found;
          if ((key >> 3) == number) found = value;
          break;
        case 1:
          at += 8;
          break;
        case 2:
          if (!varint(value) || value > wire.size() - std::min(at, wire.size())) return found;
          at += value;
          break;
        case 5:
          at += 4;
          break;
        default:
          return found;
      }
    }
    return found;
  }

  void request_over(Status status) {
    decoded_.reset();
    statement_share_.reset();
    DoneWithRequests();
    warn_if_slow_statement(service_->settings.get(),
                           std::chrono::steady_clock::now() - request_started_, request_.query());
    if (!status.ok()) {
      v1::QueryChannelResponse item;
      if (request_.request_id() != 0) item.set_request_id(request_.request_id());
      item.mutable_error()->set_code(channel_error_code(status));
      item.mutable_error()->set_message(status.error_message());
      queue_.offer(item.SerializeAsString());
    }
    detail::blocking_task_finished();
    // Once every item is written the next request is read (request_done).
    queue_.end(Status::OK);
  }

  // Every item of the current request is written: read the next one, or end the call when the
  // client went away meanwhile.
  void request_done(Status status) {
    if (!status.ok()) {
      Finish(std::move(status));
      return;
    }
    queue_.reset();
    StartRead(&in_);
  }

  void write(const std::vector<std::string>& items) { StartWriteAll(&items, kPlainAnswerBytes); }

  bool runs_inline(std::size_t request_bytes) const {
    if (!authenticated_ || request_bytes > statement::kInlineRequestBytes ||
        request_.query().size() > statement::kInlineTextBytes || !request_.database().empty()) {
      return false;
    }
    const registry::HandlePtr handle = service_->registry->default_database();
    return handle && statement::cached_cheap_read(handle->graph(), request_.query()) != nullptr;
  }

  Status refresh_role() {
    const auto& users = service_->auth_catalog;
    if (!users || !users->auth_enabled()) return Status::OK;
    GrpcCaller& caller = call_->caller;
    std::optional<auth::Role> role;
    if (caller.user_name) role = users->current_role(*caller.user_name);
    if (!role) return Status(StatusCode::UNAUTHENTICATED, "authentication required");
    caller.role = *role;
    return Status::OK;
  }

  // One request, its items handed to the queue; a refused caller ends the call.
  Status execute() {
    if (Status s = call_->authenticate(); !s.ok()) return s;
    authenticated_ = true;
    // The call authenticated once, but the role in force is read for every request: a demoted
    // or removed user, or users added since a call that needed none, end its rights at once.
    if (Status s = refresh_role(); !s.ok()) return s;
    QueryRequest query;
    query.text = request_.query();
    query.database = request_.database();
    query.read_mode = request_.access_mode() == "r" || request_.access_mode() == "R";
    query.notifications = false;
    query.bookmark = false;
    if (request_.timeout_ms() > 0) {
      query.deadline = request_started_ + std::chrono::milliseconds(request_.timeout_ms());
    }
    if (Status s = convert_grpc_parameters(request_.parameters(), query.parameters); !s.ok()) {
      return s;
    }
    // The server's time-out counts from the request, not from the channel's start.
    call_->started = request_started_;
    const std::uint64_t id = request_.request_id();
    query.channel_items = true;
    query.request_id = id;
    const ItemSink sink = [this](std::vector<std::string>& items, std::size_t& next) {
      return queue_.offer_all(items, next);
    };
    if (std::optional<Status> answered =
            answer_admin_statement(*call_, query, sink, StatementMethod::QueryChannel)) {
      return *answered;
    }
    return run_query_blocking(*call_, query, sink);
  }

  std::shared_ptr<const GrpcService> service_;
  CallInfo* ctx_;
  std::optional<CallContext> call_;
  bool authenticated_ = false;
  std::chrono::steady_clock::time_point request_started_;
  std::string in_;
  v1::QueryChannelRequest request_;
  // What the current request's parsed and converted form holds, until it is over.
  RequestCharge decoded_;
  ItemQueue queue_{[this](const std::vector<std::string>& items) { write(items); },
                   [this](Status status) { request_done(std::move(status)); }, nullptr};
  // Made at the first retry: making a timer takes a lock every pool thread shares.
  std::optional<boost::asio::steady_timer> retry_;
  IdleWatchHold idle_{blocking_pool().get_executor()};
  const std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
  ShareHold share_;
  LiveSessions::Session live_;
  // The current request's place among its user's statements in the pool.
  ShareHold statement_share_;
};

}  // namespace

void make_query_channel(std::shared_ptr<const GrpcService> service,
                        std::unique_ptr<AsyncCallSlot> slot) {
  new QueryChannel(std::move(service), std::move(slot));
}

}  // namespace lumivale::server::grpc_api
