#include "server/grpc/query/item_queue.h"

#include <algorithm>
#include <atomic>

#include "server/grpc/query/queue_gauge.h"

namespace lumivale::server::grpc_api {
namespace {

std::atomic<std::int64_t> queued_items{0};
std::atomic<bool> served{false};

}  // namespace

std::optional<std::uint64_t> grpc_queued_items() {
  if (!served.load(std::memory_order_relaxed)) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, queued_items.load()));
}

void note_grpc_served() { served.store(true); }

ItemQueue::ItemQueue(std::function<void(const std::string&, bool)> write,
                     std::function<void(Status)> finish, std::size_t capacity)
    : write_(std::move(write)), finish_(std::move(finish)), capacity_(capacity) {}

ItemQueue::ItemQueue(std::function<void(const std::string&, bool)> write,
                     std::function<void(Status)> finish,
                     std::function<void(const std::string&, Status)> write_and_finish,
                     std::size_t capacity)
    : write_(std::move(write)),
      finish_(std::move(finish)),
      write_and_finish_(std::move(write_and_finish)),
      capacity_(capacity) {}

ItemQueue::ItemQueue(WriteAll write_all, std::function<void(Status)> finish,
                     WriteAllAndFinish write_all_and_finish, std::size_t capacity,
                     std::size_t batch_bytes, std::size_t byte_capacity)
    : finish_(std::move(finish)),
      write_all_(std::move(write_all)),
      write_all_and_finish_(std::move(write_all_and_finish)),
      capacity_(capacity),
      byte_capacity_(std::max<std::size_t>(1, byte_capacity)),
      batch_bytes_(std::max<std::size_t>(1, batch_bytes)) {}

ItemQueue::~ItemQueue() { queued_items -= static_cast<std::int64_t>(count_); }

void ItemQueue::push_locked(std::vector<std::string>&& batch, std::size_t bytes) {
  count_ += batch.size();
  bytes_ += bytes;
  queued_items.fetch_add(static_cast<std::int64_t>(batch.size()), std::memory_order_relaxed);
  batches_.push_back(std::move(batch));
}

Offered ItemQueue::offer(std::string item) {
  std::unique_lock lock(mutex_);
  if (cancelled_ || closing_) return Offered::kGone;
  const std::size_t bytes = item.size();
  std::vector<std::string> batch;
  batch.push_back(std::move(item));
  push_locked(std::move(batch), bytes);
  Next next = next_locked();
  const bool full = full_locked();
  lock.unlock();
  run(std::move(next));
  return full ? Offered::kFull : Offered::kRoom;
}

Offered ItemQueue::offer_all(std::vector<std::string>& items, std::size_t& next_item) {
  std::unique_lock lock(mutex_);
  if (cancelled_ || closing_) return Offered::kGone;
  // Room for one more than the capacity while nothing is in flight: the write about to start
  // takes it, as with items offered one at a time.
  const std::size_t room = capacity_ + (writing_ || finished_ ? 0 : 1);
  const std::size_t most = std::min(items.size() - next_item, room > count_ ? room - count_ : 0);
  // As many as the bytes left take, the one that reaches the bound included.
  std::size_t take = 0;
  std::size_t bytes = 0;
  while (take < most && bytes_ + bytes < byte_capacity_) bytes += items[next_item + take++].size();
  if (take > 0) {
    // Only the worker adds items, so the room found holds: the batch is made without the lock.
    lock.unlock();
    std::vector<std::string> batch;
    if (next_item == 0 && take == items.size()) {
      batch.swap(items);
      items.resize(take);
    } else {
      batch.reserve(take);
      for (std::size_t i = 0; i < take; ++i) batch.push_back(std::move(items[next_item + i]));
    }
    next_item += take;
    lock.lock();
    if (cancelled_ || closing_) return Offered::kGone;
    push_locked(std::move(batch), bytes);
  }
  Next next = next_locked();
  const bool full = full_locked();
  lock.unlock();
  run(std::move(next));
  return full ? Offered::kFull : Offered::kRoom;
}

bool ItemQueue::wait_for_room(std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  if (cancelled_ || drained_locked()) return false;
  resume_ = std::move(resume);
  return true;
}

void ItemQueue::end(Status status) {
  std::unique_lock lock(mutex_);
  if (closing_ && !finished_) {
    // The write in flight completes (or fails) on its own; nothing follows it.
    finished_ = true;
    final_.reset();
    Status closing = std::move(*closing_);
    closing_.reset();
    lock.unlock();
    finish_(std::move(closing));
    return;
  }
  if (cancelled_) status = Status::CANCELLED;
  final_ = std::move(status);
  Next next = next_locked();
  lock.unlock();
  run(std::move(next));
}

void ItemQueue::written(bool ok) {
  std::unique_lock lock(mutex_);
  writing_ = false;
  if (ok) last_taken_ = std::chrono::steady_clock::now();
  if (!ok) {
    cancelled_ = true;
    drop_all_locked();
  }
  Next next = next_locked();
  if (resume_ && (cancelled_ || drained_locked())) {
    next.resume = std::move(resume_);
    resume_ = nullptr;
  }
  lock.unlock();
  run(std::move(next));
}

void ItemQueue::cancel() {
  std::unique_lock lock(mutex_);
  cancelled_ = true;
  drop_all_locked();
  Next next = next_locked();
  next.resume = std::move(resume_);
  resume_ = nullptr;
  lock.unlock();
  run(std::move(next));
}

void ItemQueue::reset() {
  std::lock_guard lock(mutex_);
  finished_ = false;
  closing_.reset();
  final_.reset();
  last_taken_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point ItemQueue::last_taken() const {
  std::lock_guard lock(mutex_);
  return last_taken_;
}

void ItemQueue::close_on_end(Status status) {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(resume_);
    resume_ = nullptr;
    drop_all_locked();
    closing_ = std::move(status);
  }
}

std::size_t ItemQueue::queued() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t ItemQueue::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void ItemQueue::drop_all_locked() {
  queued_items -= static_cast<std::int64_t>(count_);
  batches_.clear();
  front_taken_ = 0;
  count_ = 0;
  bytes_ = 0;
}

// The next write, or the end of the call once the worker is done and nothing is left.
ItemQueue::Next ItemQueue::next_locked() {
  Next next;
  if (finished_ || writing_) return next;
  if (count_ > 0 && !cancelled_) {
    take_locked();
    writing_ = true;
    next.write = true;
    next.more = count_ > 0;
    const bool joins = batch_bytes_ > 0 ? static_cast<bool>(write_all_and_finish_)
                                        : static_cast<bool>(write_and_finish_);
    if (!next.more && final_ && joins) {
      // The last item and the end in one step: no completion of the write follows.
      finished_ = true;
      next.finish = std::move(*final_);
      final_.reset();
    }
    return next;
  }
  if (!final_) return next;
  finished_ = true;
  next.finish = std::move(*final_);
  final_.reset();
  return next;
}

void ItemQueue::take_locked() {
  in_flight_.clear();
  std::size_t bytes = 0;
  std::size_t taken = 0;
  if (batch_bytes_ > 0 && front_taken_ == 0) {
    // A whole first batch within the budget goes as it is, without moving its items one by one.
    std::vector<std::string>& front = batches_.front();
    for (const std::string& item : front) bytes += item.size();
    if (bytes <= batch_bytes_) {
      in_flight_.swap(front);
      taken = in_flight_.size();
      batches_.pop_front();
    } else {
      bytes = 0;
    }
  }
  while (taken < count_ && (taken == 0 || (batch_bytes_ > 0 && bytes < batch_bytes_))) {
    std::vector<std::string>& front = batches_.front();
    bytes += front[front_taken_].size();
    in_flight_.push_back(std::move(front[front_taken_++]));
    ++taken;
    if (front_taken_ == front.size()) {
      batches_.pop_front();
      front_taken_ = 0;
    }
  }
  count_ -= taken;
  bytes_ -= bytes;
  queued_items.fetch_sub(static_cast<std::int64_t>(taken), std::memory_order_relaxed);
}

// With no lock held: a write may complete on this very thread, and once the call is finished
// it may be gone. A worker resumed here only posts itself; it never touches the in-flight items.
void ItemQueue::run(Next next) {
  if (next.resume) next.resume();
  if (next.write && next.finish) {
    if (batch_bytes_ > 0) {
      write_all_and_finish_(in_flight_, std::move(*next.finish));
    } else {
      write_and_finish_(in_flight_.front(), std::move(*next.finish));
    }
  } else if (next.write) {
    if (batch_bytes_ > 0) {
      write_all_(in_flight_);
    } else {
      write_(in_flight_.front(), next.more);
    }
  } else if (next.finish) {
    finish_(std::move(*next.finish));
  }
}

}  // namespace lumivale::server::grpc_api
