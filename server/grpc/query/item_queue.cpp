#include "server/grpc/query/item_queue.h"

namespace lumivale::server::grpc_api {

ItemQueue::ItemQueue(std::function<void(const std::string&, bool)> write,
                     std::function<void(::grpc::Status)> finish, std::size_t capacity)
    : write_(std::move(write)), finish_(std::move(finish)), capacity_(capacity) {}

bool ItemQueue::push(std::string item) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return cancelled_ || items_.size() < capacity_; });
  if (cancelled_) return false;
  items_.push_back(std::move(item));
  if (!writing_) start_locked(lock);
  return true;
}

void ItemQueue::end(::grpc::Status status) {
  std::unique_lock lock(mutex_);
  if (cancelled_) status = ::grpc::Status::CANCELLED;
  final_ = std::move(status);
  if (!writing_) start_locked(lock);
}

void ItemQueue::written(bool ok) {
  std::unique_lock lock(mutex_);
  writing_ = false;
  if (!ok) {
    cancelled_ = true;
    items_.clear();
    room_.notify_all();
  }
  start_locked(lock);
}

void ItemQueue::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  room_.notify_all();
}

void ItemQueue::reset() {
  std::lock_guard lock(mutex_);
  finished_ = false;
  final_.reset();
}

std::size_t ItemQueue::queued() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// Starts the next write, or ends the call once the worker is done and nothing is left. The
// lock is released before the call is touched: a write may complete on this very thread.
void ItemQueue::start_locked(std::unique_lock<std::mutex>& lock) {
  if (finished_ || writing_) return;
  if (!items_.empty() && !cancelled_) {
    in_flight_ = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    writing_ = true;
    const bool more = !items_.empty();
    lock.unlock();
    write_(in_flight_, more);
    return;
  }
  if (!final_) return;
  finished_ = true;
  ::grpc::Status status = std::move(*final_);
  lock.unlock();
  finish_(std::move(status));
}

}  // namespace lumivale::server::grpc_api
