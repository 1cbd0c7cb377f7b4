// The server-wide count of bytes held for requests not yet run, and each owner's share of it.
#include "server/request_budget.h"

#include <algorithm>
#include <utility>

namespace lumivale::server {

namespace {
constexpr std::uint64_t kMiB = 1024 * 1024;
// The largest request one connection may need to hold: an import route's body (512 MiB), which
// is larger than any message (gRPC's 128 MiB).
constexpr std::uint64_t kLargestMessage = 512 * kMiB;
constexpr std::uint64_t kFramingRoom = 32 * kMiB;
constexpr std::uint64_t kNoLimitTotal = 1024 * kMiB;
constexpr std::uint64_t kLeastTotal = 64 * kMiB;
constexpr std::uint64_t kAnswersPerConnection = 64 * kMiB;
}  // namespace

RequestBudget& RequestBudget::instance() {
  static RequestBudget budget(kNoLimitTotal, kLargestMessage + kFramingRoom);
  return budget;
}

RequestBudget& RequestBudget::answers() {
  static RequestBudget budget(kNoLimitTotal, kAnswersPerConnection);
  return budget;
}

void RequestBudget::set_limits(std::uint64_t total, std::uint64_t per_connection) {
  total_.store(total, std::memory_order_relaxed);
  per_connection_.store(std::min(per_connection, total), std::memory_order_relaxed);
}

bool RequestBudget::try_acquire(std::uint64_t bytes) {
  if (bytes == 0) return true;
  const std::uint64_t limit = total_limit();
  // Sequentially consistent with release's count and wake_on_release's list: a try made after
  // asking for a wake-up sees every release that did not see the asking.
  std::uint64_t now = held_.load(std::memory_order_seq_cst);
  do {
    if (bytes > limit || now > limit - bytes) return false;
  } while (!held_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void RequestBudget::release(std::uint64_t bytes) {
  if (bytes == 0) return;
  held_.fetch_sub(bytes, std::memory_order_seq_cst);
  if (waiting_.load(std::memory_order_seq_cst) > 0) wake_all();
}

std::uint64_t RequestBudget::wake_on_release(std::function<void()> wake) {
  const std::lock_guard lock(wake_mutex_);
  const std::uint64_t ticket = next_ticket_++;
  wakes_.emplace_back(ticket, std::move(wake));
  waiting_.store(wakes_.size(), std::memory_order_seq_cst);
  return ticket;
}

void RequestBudget::forget_wake(std::uint64_t ticket) {
  const std::lock_guard lock(wake_mutex_);
  std::erase_if(wakes_, [ticket](const auto& w) { return w.first == ticket; });
  waiting_.store(wakes_.size(), std::memory_order_seq_cst);
}

void RequestBudget::wake_all() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> due;
  {
    const std::lock_guard lock(wake_mutex_);
    due.swap(wakes_);
    waiting_.store(0, std::memory_order_seq_cst);
  }
  for (auto& [ticket, wake] : due) wake();
}

void configure_request_budget(std::uint64_t memory_limit) {
  const std::uint64_t total =
      memory_limit == 0 ? kNoLimitTotal : std::max(memory_limit / 4, kLeastTotal);
  RequestBudget::instance().set_limits(total, kLargestMessage + kFramingRoom);
  RequestBudget::answers().set_limits(total, kAnswersPerConnection);
}

RequestCharge::RequestCharge(RequestBudget& budget) : budget_(&budget) {}

RequestCharge::RequestCharge(RequestBudget& budget, std::uint64_t limit)
    : budget_(&budget), limit_(limit) {}

RequestCharge::RequestCharge(RequestCharge&& other) noexcept
    : budget_(other.budget_),
      limit_(other.limit_),
      held_(std::exchange(other.held_, 0)),
      kept_(std::exchange(other.kept_, 0)) {}

RequestCharge& RequestCharge::operator=(RequestCharge&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = other.budget_;
    limit_ = other.limit_;
    held_ = std::exchange(other.held_, 0);
    kept_ = std::exchange(other.kept_, 0);
  }
  return *this;
}

std::uint64_t RequestCharge::limit() const {
  const std::uint64_t own = budget_->per_connection_limit();
  return limit_ == 0 ? own : std::min(limit_, own);
}

bool RequestCharge::grow(std::uint64_t bytes) {
  const std::uint64_t bound = limit();
  if (bytes > bound || held_ > bound - bytes) return false;
  if (!budget_->try_acquire(bytes)) return false;
  held_ += bytes;
  return true;
}

void RequestCharge::shrink(std::uint64_t bytes) {
  bytes = std::min(bytes, held_ - kept_);
  held_ -= bytes;
  budget_->release(bytes);
}

void RequestCharge::reset() {
  budget_->release(held_);
  held_ = 0;
  kept_ = 0;
}

RequestCharge::Kept RequestCharge::keep() {
  const std::uint64_t bytes = held_ - kept_;
  kept_ = held_;
  return Kept(bytes == 0 ? nullptr : this, bytes);
}

RequestCharge::Kept::Kept(Kept&& other) noexcept
    : from_(std::exchange(other.from_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

RequestCharge::Kept& RequestCharge::Kept::operator=(Kept&& other) noexcept {
  if (this != &other) {
    reset();
    from_ = std::exchange(other.from_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void RequestCharge::Kept::reset() {
  if (from_ == nullptr) return;
  RequestCharge& from = *std::exchange(from_, nullptr);
  const std::uint64_t bytes = std::exchange(bytes_, 0);
  from.kept_ -= bytes;
  from.held_ -= bytes;
  from.budget_->release(bytes);
}

std::string request_budget_refusal(const std::string& what, std::uint64_t bytes,
                                   std::uint64_t limit) {
  return "request too large: " + what + " would hold " + std::to_string(bytes) +
         " bytes, more than the server's request budget allows (" + std::to_string(limit) + ")";
}

}  // namespace lumivale::server
