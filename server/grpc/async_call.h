// Calls served on the listener's own completion queues, each polled by one thread of ours, in the
// shape of the library's callback reactor (StartRead, StartWrite, Finish; OnReadDone, OnWriteDone,
// OnCancel, OnDone). The library's callback API hands every completion to one queue shared by a
// crowd of its threads, so each message written costs a wake-up of another thread; here a call's
// completions come back on the thread that polls its queue, which also does its socket's I/O, so
// a stream's next write follows the last one on the same thread.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivale::server::grpc_api {

class AsyncCall;
class AsyncCallQueues;

// What the library fills before a call is handed over: its context and its stream.
struct AsyncCallSlot {
  // The tag of one operation of the call, delivered on its queue.
  struct Tag {
    enum Kind : std::uint8_t { kRequest, kRead, kWrite, kFinish, kDone };
    AsyncCallSlot* slot;
    Kind kind;
  };
  ::grpc::GenericServerContext ctx;
  ::grpc::GenericServerAsyncReaderWriter stream{&ctx};
  ::grpc::ServerCompletionQueue* cq = nullptr;
  Tag request_tag{this, Tag::kRequest};
  Tag read_tag{this, Tag::kRead};
  Tag write_tag{this, Tag::kWrite};
  Tag finish_tag{this, Tag::kFinish};
  Tag done_tag{this, Tag::kDone};
  AsyncCall* call = nullptr;
  AsyncCallQueues* queues = nullptr;
};

class AsyncCall {
 public:
  explicit AsyncCall(std::unique_ptr<AsyncCallSlot> slot);
  virtual ~AsyncCall();
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  ::grpc::GenericServerContext* context() { return &slot_->ctx; }

  // On the queue's thread: one of the call's operations completed.
  void completed(AsyncCallSlot::Tag::Kind kind, bool ok);

 protected:
  // At most one read and one write outstanding at a time; nothing after Finish (or the joined
  // last write). May be called from any thread; the call may be gone once they return. A write's
  // buffer hint lets the library hold it back until a later write without the hint, whose
  // completion then comes once both went out: so never on the first write.
  void StartRead(::grpc::ByteBuffer* buffer);
  void StartWrite(const ::grpc::ByteBuffer* buffer, ::grpc::WriteOptions options);
  void StartWriteAndFinish(const ::grpc::ByteBuffer* buffer, ::grpc::WriteOptions options,
                           ::grpc::Status status);
  void Finish(::grpc::Status status);

  virtual void OnReadDone(bool /*ok*/) {}
  virtual void OnWriteDone(bool /*ok*/) {}
  // The client went away (or the server cancelled the call).
  virtual void OnCancel() {}
  // Every operation is over and the call ended: the last thing that happens to it.
  virtual void OnDone() = 0;

 private:
  // With mutex_ held: whether the call is over now (OnDone is then due, once).
  bool over_locked();

  std::unique_ptr<AsyncCallSlot> slot_;
  std::mutex mutex_;
  int outstanding_ = 0;
  bool wrote_ = false;
  bool finish_started_ = false;
  bool finish_done_ = false;
  bool done_seen_ = false;
  bool over_ = false;
};

}  // namespace lumivale::server::grpc_api

namespace lumivale::server::grpc_api {

// The listener's completion queues and their threads, which take new calls and run every
// completion of the calls they took.
class AsyncCallQueues {
 public:
  // Makes the call for a slot the library filled; the call owns itself from then on (its
  // OnDone deletes it).
  using Factory = std::function<void(std::unique_ptr<AsyncCallSlot>)>;

  // Adds `count` queues to `builder` (before it builds the server).
  AsyncCallQueues(::grpc::ServerBuilder& builder, unsigned count);
  ~AsyncCallQueues();

  // After the server is built: asks for calls and starts the threads.
  void start(::grpc::AsyncGenericService& service, Factory factory);
  // The server is shut down and takes no new call: waits until every call taken has ended.
  void wait_for_calls();
  // Once wait_for_calls has returned: ends the queues and their threads.
  void stop();

  void call_ended();

 private:
  void request(::grpc::ServerCompletionQueue* cq);
  void poll(::grpc::ServerCompletionQueue* cq);

  std::vector<std::unique_ptr<::grpc::ServerCompletionQueue>> cqs_;
  std::vector<std::thread> threads_;
  ::grpc::AsyncGenericService* service_ = nullptr;
  Factory factory_;
  std::mutex mutex_;
  std::condition_variable calls_over_;
  std::size_t calls_ = 0;
  bool stopped_ = false;
};

}  // namespace lumivale::server::grpc_api
