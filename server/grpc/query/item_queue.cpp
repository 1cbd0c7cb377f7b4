#include "server/grpc/query/item_queue.h"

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
                     std::function<void(::grpc::Status)> finish, std::size_t capacity)
    : write_(std::move(write)), finish_(std::move(finish)), capacity_(capacity) {}

ItemQueue::ItemQueue(std::function<void(const std::string&, bool)> write,
                     std::function<void(::grpc::Status)> finish,
                     std::function<void(const std::string&, ::grpc::Status)> write_and_finish,
                     std::size_t capacity)
    : write_(std::move(write)),
      finish_(std::move(finish)),
      write_and_finish_(std::move(write_and_finish)),
      capacity_(capacity) {}

ItemQueue::~ItemQueue() { queued_items -= static_cast<std::int64_t>(items_.size()); }

Offered ItemQueue::offer(std::string item) {
  std::unique_lock lock(mutex_);
  if (cancelled_ || closing_) return Offered::kGone;
  items_.push_back(std::move(item));
  queued_items.fetch_add(1, std::memory_order_relaxed);
  Next next = next_locked();
  const bool full = items_.size() >= capacity_;
  lock.unlock();
  run(std::move(next));
  return full ? Offered::kFull : Offered::kRoom;
}

Offered ItemQueue::offer_all(std::vector<std::string>& items, std::size_t& next_item) {
  std::unique_lock lock(mutex_);
  if (cancelled_ || closing_) return Offered::kGone;
  const std::size_t first = next_item;
  // Room for one more than the capacity while nothing is in flight: the write about to start
  // takes it, as with items offered one at a time.
  const std::size_t room = capacity_ + (writing_ || finished_ ? 0 : 1);
  while (next_item < items.size() && items_.size() < room) {
    items_.push_back(std::move(items[next_item++]));
  }
  queued_items.fetch_add(static_cast<std::int64_t>(next_item - first), std::memory_order_relaxed);
  Next next = next_locked();
  const bool full = items_.size() >= capacity_;
  lock.unlock();
  run(std::move(next));
  return full ? Offered::kFull : Offered::kRoom;
}

bool ItemQueue::wait_for_room(std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  if (cancelled_ || items_.size() <= capacity_ / 2) return false;
  resume_ = std::move(resume);
  return true;
}

void ItemQueue::end(::grpc::Status status) {
  std::unique_lock lock(mutex_);
  if (closing_ && !finished_) {
    // The write in flight completes (or fails) on its own; nothing follows it.
    finished_ = true;
    final_.reset();
    ::grpc::Status closing = std::move(*closing_);
    closing_.reset();
    lock.unlock();
    finish_(std::move(closing));
    return;
  }
  if (cancelled_) status = ::grpc::Status::CANCELLED;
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
  if (resume_ && (cancelled_ || items_.size() <= capacity_ / 2)) {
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

void ItemQueue::close_on_end(::grpc::Status status) {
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
  return items_.size();
}

void ItemQueue::drop_all_locked() {
  queued_items -= static_cast<std::int64_t>(items_.size());
  items_.clear();
}

// The next write, or the end of the call once the worker is done and nothing is left.
ItemQueue::Next ItemQueue::next_locked() {
  Next next;
  if (finished_ || writing_) return next;
  if (!items_.empty() && !cancelled_) {
    in_flight_ = std::move(items_.front());
    items_.pop_front();
    queued_items.fetch_sub(1, std::memory_order_relaxed);
    writing_ = true;
    next.write = &in_flight_;
    next.more = !items_.empty();
    if (!next.more && final_ && write_and_finish_) {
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

// With no lock held: a write may complete on this very thread, and once the call is finished
// it may be gone. A worker resumed here only posts itself; it never touches the in-flight item.
void ItemQueue::run(Next next) {
  if (next.resume) next.resume();
  if (next.write != nullptr && next.finish) {
    write_and_finish_(*next.write, std::move(*next.finish));
  } else if (next.write != nullptr) {
    write_(*next.write, next.more);
  } else if (next.finish) {
    finish_(std::move(*next.finish));
  }
}

}  // namespace lumivale::server::grpc_api
