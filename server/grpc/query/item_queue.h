// The bounded queue between a statement's worker on the blocking pool and its call's writes.
// The worker hands on encoded items until the queue is full, then gives its pool thread back:
// the call's own writes resume it (on whichever pool thread takes it) once the queue has
// drained, so a client that reads slowly holds the statement back without holding a thread or
// growing the server's memory. The call writes one item at a time, or every queued item at once
// (up to kWriteBatchBytes of them) in one write with one completion. Once the client is gone
// every further item is refused, which stops a read. The queue is bounded in items and in bytes,
// so that a few huge rows cannot pile up any more than many small ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/grpc/call_status.h"

namespace lumivale::server::grpc_api {

inline constexpr std::size_t kItemQueueCapacity = 512;
// The bytes of queued answers past which the queue is full (an answer larger than this is still
// queued once the queue has drained: it waits alone).
inline constexpr std::size_t kItemQueueBytes = 4 * 1024 * 1024;

// A write of every queued item takes items until they hold this many bytes (one at least), so
// that the stream's buffer grows by no more than this over its mark for one write.
inline constexpr std::size_t kWriteBatchBytes = 256 * 1024;

// Answers shorter than this go plain even to a client that accepts gzip: gzip's own header and
// trailer take 18 bytes, so a short message seldom shrinks, while each compression costs a deflate
// pass of its own.
inline constexpr std::size_t kPlainAnswerBytes = 256;

// How one answer of `bytes` is written.
inline WriteOptions answer_write_options(std::size_t bytes) {
  WriteOptions options;
  if (bytes < kPlainAnswerBytes) options.set_no_compression();
  return options;
}

// What became of an item handed to the queue.
enum class Offered : std::uint8_t {
  kRoom,  // queued; there is room for more
  kFull,  // queued; the queue is full: the worker stops until it is resumed
  kGone,  // dropped: the client is gone
};

// Receives encoded answers in order, several at once: it takes them from `answers[next]` on,
// moving `next` past each one taken, until every one is taken or there is no room (see Offered).
using AnswerSink = std::function<Offered(std::vector<std::string>& answers, std::size_t& next)>;

class ItemQueue {
 public:
  // `write(item, more)` starts one write (`more`: another item is ready behind it);
  // `finish(status)` ends the call. Both are called with no lock held, never at once.
  ItemQueue(std::function<void(const std::string&, bool)> write, std::function<void(Status)> finish,
            std::size_t capacity = kItemQueueCapacity);
  // With `write_and_finish(item, status)` as well, the last item, when the end is known before it
  // is written, goes out in one step with the status: the call then sees no completion of that
  // write, only its end.
  ItemQueue(std::function<void(const std::string&, bool)> write, std::function<void(Status)> finish,
            std::function<void(const std::string&, Status)> write_and_finish,
            std::size_t capacity = kItemQueueCapacity);
  // Every queued item in one write: `write_all(items)` gets them in order (never none) and
  // completes once for them all; `write_all_and_finish(items, status)`, when given, takes the
  // last ones with the status, as above. The items stay as they are until the completion.
  using WriteAll = std::function<void(const std::vector<std::string>&)>;
  using WriteAllAndFinish = std::function<void(const std::vector<std::string>&, Status)>;
  ItemQueue(WriteAll write_all, std::function<void(Status)> finish,
            WriteAllAndFinish write_all_and_finish, std::size_t capacity = kItemQueueCapacity,
            std::size_t batch_bytes = kWriteBatchBytes,
            std::size_t byte_capacity = kItemQueueBytes);
  ~ItemQueue();
  ItemQueue(const ItemQueue&) = delete;
  ItemQueue& operator=(const ItemQueue&) = delete;

  // Worker: queues `item` (never waits).
  Offered offer(std::string item);
  // Worker: queues `items[next]` on, moving `next` past each one queued, until the queue is full,
  // all at once: the first write then starts with the others behind it (never waits). kFull
  // once the queue is full, whether or not every item went in.
  Offered offer_all(std::vector<std::string>& items, std::size_t& next);
  // Worker, after kFull: true when it must wait, holding nothing of the call from here on;
  // `resume` is then called once, with no lock held, when the queue has drained to half its
  // capacity in items and in bytes, or the client went away. False when that is so already: the
  // worker goes on at once.
  bool wait_for_room(std::function<void()> resume);
  // Worker: no more items; the call ends with `status` after the queued ones.
  void end(Status status);
  // Call: the last write is done (`ok` false: the client is gone).
  void written(bool ok);
  // Call: the client went away.
  void cancel();

  // When the client last took an item (the call's start or the queue's reset before its first).
  std::chrono::steady_clock::time_point last_taken() const;
  // Worker side, for a worker that waits for room and will not go on (its stream closed because
  // its client stopped reading): the resume given to wait_for_room is dropped uncalled, and so
  // are the queued items and any offered from here on. The next end() finishes the call at once
  // with `status`, whatever it is given and without waiting for the write in flight, which a
  // client that reads nothing may never let complete.
  void close_on_end(Status status);

  std::size_t queued() const;
  std::size_t queued_bytes() const;
  // After `finish` was called: ready for the next statement on the same call.
  void reset();

 private:
  // What to do once the lock is let go.
  struct Next {
    bool write = false;
    bool more = false;
    std::optional<Status> finish;
    std::function<void()> resume;
  };
  Next next_locked();
  void run(Next next);
  void drop_all_locked();
  // With the lock held: moves the next items (one, or a batch's worth) into in_flight_.
  void take_locked();
  // With the lock held: `batch` (not empty, of `bytes`) queued behind the others.
  void push_locked(std::vector<std::string>&& batch, std::size_t bytes);
  bool full_locked() const { return count_ >= capacity_ || bytes_ >= byte_capacity_; }
  bool drained_locked() const { return count_ <= capacity_ / 2 && bytes_ <= byte_capacity_ / 2; }

  std::function<void(const std::string&, bool)> write_;
  std::function<void(Status)> finish_;
  std::function<void(const std::string&, Status)> write_and_finish_;
  WriteAll write_all_;
  WriteAllAndFinish write_all_and_finish_;
  const std::size_t capacity_;
  const std::size_t byte_capacity_ = kItemQueueBytes;
  // Bytes a write of every queued item takes at most (past its first item); 0: one item a write.
  const std::size_t batch_bytes_ = 0;
  mutable std::mutex mutex_;
  // The queued items, in the batches they came in: a batch is moved in whole, so the worker
  // holds the lock for no longer than a pointer's move while the call's thread takes items.
  std::deque<std::vector<std::string>> batches_;
  std::size_t front_taken_ = 0;  // items of the first batch written already
  std::size_t count_ = 0;        // items queued in all batches
  std::size_t bytes_ = 0;        // their bytes

  // The items of the write in flight (one for a queue that writes one at a time).
  std::vector<std::string> in_flight_;
  std::function<void()> resume_;
  std::chrono::steady_clock::time_point last_taken_ = std::chrono::steady_clock::now();
  bool writing_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  std::optional<Status> final_;
  std::optional<Status> closing_;
};

}  // namespace lumivale::server::grpc_api
