#include "server/grpc/query/query_channel.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/support/byte_buffer.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "server/blocking.h"
#include "server/grpc/query/runners.h"
#include "server/grpc/status.h"
#include "server/grpc/value_convert.h"
#include "server/grpc/wire_check.h"
#include "server/log.h"

namespace lumivale::server::grpc_api {
namespace {

using ::grpc::Status;
using ::grpc::StatusCode;

std::string flatten(const ::grpc::ByteBuffer& buffer) {
  std::vector<::grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  out.reserve(buffer.Length());
  for (const ::grpc::Slice& s : slices) {
    out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return out;
}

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

class QueryChannel final : public ::grpc::ServerGenericBidiReactor {
 public:
  QueryChannel(std::shared_ptr<const GrpcService> service,
               ::grpc::GenericCallbackServerContext* ctx)
      : service_(std::move(service)), ctx_(ctx) {
    std::optional<std::string> authorization;
    const auto& md = ctx->client_metadata();
    if (const auto it = md.find("authorization"); it != md.end()) {
      authorization.emplace(it->second.data(), it->second.size());
    }
    call_.emplace(*service_, std::move(authorization), ctx->peer());
    ctx_->set_compression_level(GRPC_COMPRESS_LEVEL_LOW);
    StartRead(&in_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(Status::OK);
      return;
    }
    std::string payload = flatten(in_);
    in_.Clear();
    if (wire_check(*v1::QueryChannelRequest::descriptor(), payload) ||
        !request_.ParseFromString(payload)) {
      Finish(Status::OK);
      return;
    }
    detail::blocking_task_started();
    boost::asio::post(blocking_pool(), [this] { run(); });
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(Status::CANCELLED);
      return;
    }
    write_next();
  }

  void OnDone() override { delete this; }

 private:
  void run() {
    call_->run_again = false;
    Status status;
    try {
      status = execute();
    } catch (const std::exception& e) {
      logger("lumivale_server::grpc").error("gRPC QueryChannel failed: {}", e.what());
      status = Status(StatusCode::INTERNAL, e.what());
      call_->run_again = false;
    }
    if (call_->run_again) {
      answers_.clear();
      retry_.expires_after(std::chrono::milliseconds(1));
      retry_.async_wait([this](const boost::system::error_code&) { run(); });
      return;
    }
    detail::blocking_task_finished();
    if (!authenticated_) {
      Finish(std::move(status));
      return;
    }
    if (!status.ok()) {
      v1::QueryChannelResponse item;
      if (request_.request_id() != 0) item.set_request_id(request_.request_id());
      item.mutable_error()->set_code(channel_error_code(status));
      item.mutable_error()->set_message(status.error_message());
      answers_.push_back(item.SerializeAsString());
    }
    next_ = 0;
    write_next();
  }

  // One request to its items in answers_; a refused caller ends the call.
  Status execute() {
    answers_.clear();
    if (Status s = call_->authenticate(); !s.ok()) return s;
    authenticated_ = true;
    QueryRequest query;
    query.text = request_.query();
    query.database = request_.database();
    query.read_mode = request_.access_mode() == "r" || request_.access_mode() == "R";
    query.notifications = false;
    query.bookmark = false;
    if (request_.timeout_ms() > 0) {
      query.deadline = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(request_.timeout_ms());
    }
    if (Status s = convert_grpc_parameters(request_.parameters(), query.parameters); !s.ok()) {
      return s;
    }
    // The server's time-out counts from the request, not from the channel's start.
    call_->started = std::chrono::steady_clock::now();
    const std::uint64_t id = request_.request_id();
    const ItemSink sink = [this, id](v1::QueryResultItem&& item) {
      v1::QueryChannelResponse out;
      if (id != 0) out.set_request_id(id);
      switch (item.item_case()) {
        case v1::QueryResultItem::kHeader:
          *out.mutable_header() = std::move(*item.mutable_header());
          break;
        case v1::QueryResultItem::kRecord:
          *out.mutable_record() = std::move(*item.mutable_record());
          break;
        case v1::QueryResultItem::kSummary:
          *out.mutable_summary() = std::move(*item.mutable_summary());
          break;
        case v1::QueryResultItem::ITEM_NOT_SET:
          break;
      }
      answers_.push_back(out.SerializeAsString());
      return true;
    };
    return run_query_blocking(*call_, query, sink);
  }

  void write_next() {
    if (next_ == answers_.size()) {
      answers_.clear();
      StartRead(&in_);
      return;
    }
    const std::string& a = answers_[next_++];
    ::grpc::Slice slice(a.data(), a.size());
    out_ = ::grpc::ByteBuffer(&slice, 1);
    StartWrite(&out_);
  }

  std::shared_ptr<const GrpcService> service_;
  ::grpc::GenericCallbackServerContext* ctx_;
  std::optional<CallContext> call_;
  bool authenticated_ = false;
  ::grpc::ByteBuffer in_;
  ::grpc::ByteBuffer out_;
  v1::QueryChannelRequest request_;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
  boost::asio::steady_timer retry_{blocking_pool().get_executor()};
};

}  // namespace

::grpc::ServerBidiReactor<::grpc::ByteBuffer, ::grpc::ByteBuffer>* make_query_channel(
    std::shared_ptr<const GrpcService> service, ::grpc::GenericCallbackServerContext* ctx) {
  return new QueryChannel(std::move(service), ctx);
}

}  // namespace lumivale::server::grpc_api
