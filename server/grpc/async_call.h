// Calls served by the listener's own HTTP/2 transport (h2c, libnghttp2 on Boost.Asio), in the
// shape of a callback reactor (StartRead, StartWriteAll, Finish; OnReadDone, OnWriteDone, OnCancel,
// OnDone). Each connection lives on one of the transport's threads, which does its socket's I/O
// and runs every completion of its calls. Writes are framed into the stream's buffer at once and
// complete while that buffer is short, so a stream's queued answers leave together: whatever is
// buffered goes out in DATA frames of the peer's size, in one socket write, as soon as nothing
// more is ready. A client that stops reading closes its window; the buffer then fills, the
// completions stop and the statement behind the call waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server/door_admission.h"
#include "server/grpc/call_status.h"
#include "server/in_flight_count.h"

namespace lumivale::server::grpc_api {

namespace transport {
struct H2Stream;
class H2Connection;
}  // namespace transport

class AsyncCall;
class AsyncCallQueues;

// How a call's messages are compressed.
enum class MessageEncoding : std::uint8_t { kIdentity, kGzip, kUnsupported };

// What a call's request head tells.
struct CallInfo {
  // The request path, query part included.
  std::string path;
  // Every request header but the pseudo-headers and the transport's own ones ("te",
  // "content-type", "grpc-timeout", "grpc-encoding", "grpc-accept-encoding"), in arrival order;
  // the values of "-bin" headers base64-decoded.
  std::vector<std::pair<std::string, std::string>> metadata;
  // "ipv4:127.0.0.1:40000" or "ipv6:[::1]:40000".
  std::string peer;
  // From "grpc-timeout"; none without one (or with one that does not parse).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  MessageEncoding request_encoding = MessageEncoding::kIdentity;
  // The raw "grpc-encoding" value (for the refusal of an unsupported one).
  std::string request_encoding_name;
  MessageEncoding response_encoding = MessageEncoding::kIdentity;
  // Set by the transport once the call is cancelled (the client reset it or went away, its
  // deadline passed, or a request message was refused): its answer no longer reaches anyone.
  std::atomic<bool> cancelled{false};

  const std::string& method() const { return path; }
  std::string_view peer_text() const { return peer; }
  bool IsCancelled() const { return cancelled.load(std::memory_order_acquire); }
  // The first value of header `name` (lower case), none without one.
  std::optional<std::string> first(std::string_view name) const;
};

// What the transport fills before a call is handed over: its head and its stream.
struct AsyncCallSlot {
  CallInfo ctx;
  std::shared_ptr<transport::H2Stream> stream;
  AsyncCallQueues* queues = nullptr;
};

class AsyncCall {
 public:
  enum class Op : std::uint8_t { kRead, kWrite, kFinish, kDone };

  explicit AsyncCall(std::unique_ptr<AsyncCallSlot> slot);
  virtual ~AsyncCall();
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  CallInfo* context() { return &slot_->ctx; }

  // On the connection's thread: one of the call's operations completed (kDone: the stream is
  // over; `ok` false then means it was cancelled).
  void completed(Op op, bool ok);

 protected:
  // At most one read and one write outstanding at a time; nothing after Finish (or the joined
  // last write). May be called from any thread; the call may be gone once they return. A write's
  // message must stay as it is until its completion (or the call's end for the joined one).
  void StartRead(std::string* buffer);
  // Writes every message of `messages` in order as one write: one completion (OnWriteDone) for
  // them all. Messages shorter than `plain_below` bytes go uncompressed on a compressed call.
  // The vector stays as it is until the completion, as a single write's message does.
  void StartWriteAll(const std::vector<std::string>* messages, std::size_t plain_below);
  // The same, and then the end with `status`: the last write and the end in one.
  void StartWriteAllAndFinish(const std::vector<std::string>* messages, std::size_t plain_below,
                              Status status);
  void Finish(Status status);
  // The call is `user`'s (an administrator's when `admin`): what its answers hold for a client
  // that does not read them counts in that user's share. Called before the first StartRead.
  void CallerIs(std::string user, bool admin);
  // Whether the answers written from here on report no effect (a read): one the answer budget or
  // the user's share cannot hold then ends the call busy instead of being held.
  void AnswersMayBeDropped(bool may);
  // The call's credentials were accepted: its connection counts as logged on from now on (it
  // leaves the door's pool of connections not logged on).
  void ConnectionLoggedOn();
  // The request messages read so far are used (their statement ran): what they held of the
  // request budget goes back. Finish does the same; so does the call's end.
  void DoneWithRequests();

  virtual void OnReadDone(bool /*ok*/) {}
  virtual void OnWriteDone(bool /*ok*/) {}
  // The client went away (or the transport cancelled the call).
  virtual void OnCancel() {}
  // Every operation is over and the call ended: the last thing that happens to it.
  virtual void OnDone() = 0;

 private:
  std::unique_ptr<AsyncCallSlot> slot_;
  // Operations started and not completed; the rest is the connection's thread's alone.
  std::atomic<int> outstanding_{0};
  bool finish_done_ = false;
  bool done_seen_ = false;
  bool over_ = false;
};

// Bounds of the transport's connections; tests shorten them.
struct TransportLimits {
  // A request message of which no byte arrived for this long, while its window was open, ends
  // its call.
  std::chrono::milliseconds message_progress{30000};
  // A connection without a call for this long is closed (GOAWAY), however it answers PINGs.
  std::chrono::milliseconds idle_connection{120000};
  // The door: all connections, those of one address, and the smaller pool of connections that
  // have not yet made a call with accepted credentials (its oldest closed to admit a new one).
  // Over the caps a connection's calls end UNAVAILABLE "server busy: try again".
  DoorLimits door;
};

// The listener: its threads, one connection each at a time, and the calls they took.
class AsyncCallQueues {
 public:
  // Makes the call for a slot the transport filled; the call owns itself from then on (its
  // OnDone deletes it). Runs on the connection's thread.
  using Factory = std::function<void(std::unique_ptr<AsyncCallSlot>)>;

  explicit AsyncCallQueues(unsigned threads, TransportLimits limits = {});
  ~AsyncCallQueues();
  AsyncCallQueues(const AsyncCallQueues&) = delete;
  AsyncCallQueues& operator=(const AsyncCallQueues&) = delete;

  // Binds and listens (throws std::runtime_error with the system's reason); the port bound.
  std::uint16_t listen(const std::string& host, std::uint16_t port);
  // Starts accepting connections and the threads.
  void start(Factory factory);
  // Takes no new connection and tells every connection to take no new call (GOAWAY); lets the
  // running calls end for up to `grace`, then closes every connection, which cancels the rest.
  void shutdown(std::chrono::milliseconds grace);
  // Waits until every call taken has ended.
  void wait_for_calls();
  // Once wait_for_calls has returned: ends the threads.
  void stop();

  void call_started();
  void call_ended();
  const TransportLimits& limits() const { return limits_; }
  // The listener's door (tests).
  const DoorAdmission& door() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  TransportLimits limits_;
  InFlightCount calls_;
  std::mutex mutex_;
  bool stopped_ = false;
};

}  // namespace lumivale::server::grpc_api
