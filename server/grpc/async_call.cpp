#include "server/grpc/async_call.h"

namespace lumivale::server::grpc_api {

AsyncCall::AsyncCall(std::unique_ptr<AsyncCallSlot> slot) : slot_(std::move(slot)) {
  slot_->call = this;
}

void AsyncCall::StartRead(::grpc::ByteBuffer* buffer) {
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  slot_->stream.Read(buffer, &slot_->read_tag);
}

void AsyncCall::StartWrite(const ::grpc::ByteBuffer* buffer, ::grpc::WriteOptions options) {
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
    // The first write carries the response headers: the library completes a buffered write only
    // once its bytes go out, and with the headers held back nothing would make them go.
    if (!wrote_) options.clear_buffer_hint();
    wrote_ = true;
  }
  slot_->stream.Write(*buffer, options, &slot_->write_tag);
}

void AsyncCall::StartWriteAndFinish(const ::grpc::ByteBuffer* buffer, ::grpc::WriteOptions options,
                                    ::grpc::Status status) {
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
    finish_started_ = true;
  }
  slot_->stream.WriteAndFinish(*buffer, options, status, &slot_->finish_tag);
}

void AsyncCall::Finish(::grpc::Status status) {
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
    finish_started_ = true;
  }
  slot_->stream.Finish(status, &slot_->finish_tag);
}

bool AsyncCall::over_locked() {
  if (over_ || outstanding_ > 0 || !done_seen_ || !finish_done_) return false;
  over_ = true;
  return true;
}

void AsyncCall::completed(AsyncCallSlot::Tag::Kind kind, bool ok) {
  using Kind = AsyncCallSlot::Tag::Kind;
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    if (kind == Kind::kDone) {
      done_seen_ = true;
      cancelled = slot_->ctx.IsCancelled();
    } else {
      --outstanding_;
      if (kind == Kind::kFinish) finish_done_ = true;
    }
  }
  switch (kind) {
    case Kind::kRead:
      OnReadDone(ok);
      break;
    case Kind::kWrite:
      OnWriteDone(ok);
      break;
    case Kind::kDone:
      if (cancelled) OnCancel();
      break;
    case Kind::kFinish:
    case Kind::kRequest:
      break;
  }
  bool over = false;
  {
    std::lock_guard lock(mutex_);
    over = over_locked();
  }
  if (over) OnDone();
}

}  // namespace lumivale::server::grpc_api

namespace lumivale::server::grpc_api {

AsyncCall::~AsyncCall() { slot_->queues->call_ended(); }

namespace {
// New calls asked for ahead on each queue, so that a burst of them is taken at once.
constexpr int kRequestsAhead = 16;
}  // namespace

AsyncCallQueues::AsyncCallQueues(::grpc::ServerBuilder& builder, unsigned count) {
  for (unsigned i = 0; i < count; ++i) cqs_.push_back(builder.AddCompletionQueue());
}

AsyncCallQueues::~AsyncCallQueues() { stop(); }

void AsyncCallQueues::start(::grpc::AsyncGenericService& service, Factory factory) {
  service_ = &service;
  factory_ = std::move(factory);
  for (auto& cq : cqs_) {
    for (int i = 0; i < kRequestsAhead; ++i) request(cq.get());
  }
  for (auto& cq : cqs_) threads_.emplace_back([this, q = cq.get()] { poll(q); });
}

void AsyncCallQueues::request(::grpc::ServerCompletionQueue* cq) {
  auto slot = std::make_unique<AsyncCallSlot>();
  slot->cq = cq;
  slot->queues = this;
  slot->ctx.AsyncNotifyWhenDone(&slot->done_tag);
  AsyncCallSlot* raw = slot.release();
  service_->RequestCall(&raw->ctx, &raw->stream, cq, cq, &raw->request_tag);
}

void AsyncCallQueues::poll(::grpc::ServerCompletionQueue* cq) {
  void* tag = nullptr;
  bool ok = false;
  while (cq->Next(&tag, &ok)) {
    auto* t = static_cast<AsyncCallSlot::Tag*>(tag);
    if (t->kind != AsyncCallSlot::Tag::kRequest) {
      t->slot->call->completed(t->kind, ok);
      continue;
    }
    std::unique_ptr<AsyncCallSlot> slot(t->slot);
    // Not ok: the server shuts down, and no call came.
    if (!ok) continue;
    {
      std::lock_guard lock(mutex_);
      ++calls_;
    }
    request(cq);
    factory_(std::move(slot));
  }
}

void AsyncCallQueues::call_ended() {
  std::lock_guard lock(mutex_);
  if (--calls_ == 0) calls_over_.notify_all();
}

void AsyncCallQueues::wait_for_calls() {
  std::unique_lock lock(mutex_);
  calls_over_.wait(lock, [this] { return calls_ == 0; });
}

void AsyncCallQueues::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  for (auto& cq : cqs_) cq->Shutdown();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace lumivale::server::grpc_api
