// The bounded queue between a statement's worker on the blocking pool and its call's writes.
// The worker hands on encoded items and blocks while the queue is full, so a client that reads
// slowly holds the statement back instead of growing the server's memory; the call writes one
// item at a time. Once the client is gone every further item is refused, which stops a read.
#pragma once

#include <grpcpp/support/status.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lumivale::server::grpc_api {

inline constexpr std::size_t kItemQueueCapacity = 512;

class ItemQueue {
 public:
  // `write(item, more)` starts one write (`more`: another item is ready behind it);
  // `finish(status)` ends the call. Both are called with no lock held, never at once.
  ItemQueue(std::function<void(const std::string&, bool)> write,
            std::function<void(::grpc::Status)> finish,
            std::size_t capacity = kItemQueueCapacity);

  // Worker: queues `item`, waiting while the queue is full; false once the client is gone.
  bool push(std::string item);
  // Worker: no more items; the call ends with `status` after the queued ones.
  void end(::grpc::Status status);
  // Call: the last write is done (`ok` false: the client is gone).
  void written(bool ok);
  // Call: the client went away.
  void cancel();

  std::size_t queued() const;
  // After `finish` was called: ready for the next statement on the same call.
  void reset();

 private:
  void start_locked(std::unique_lock<std::mutex>& lock);

  std::function<void(const std::string&, bool)> write_;
  std::function<void(::grpc::Status)> finish_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::string> items_;
  std::string in_flight_;
  bool writing_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  std::optional<::grpc::Status> final_;
};

}  // namespace lumivale::server::grpc_api
