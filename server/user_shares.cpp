#include "server/user_shares.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "server/blocking.h"
#include "server/request_budget.h"

namespace lumivale::server {

namespace {

std::atomic<unsigned> rule_user_percent{ShareRule::kDefaultUserPercent};
std::atomic<unsigned> rule_reserve_percent{ShareRule::kDefaultAdminReservePercent};

std::size_t user_share_of(std::size_t capacity, const ShareRule& rule) {
  const std::size_t share = capacity * std::min(rule.user_percent, 100u) / 100;
  return std::max<std::size_t>(share, 1);
}

std::size_t reserve_of(std::size_t capacity, const ShareRule& rule) {
  if (capacity < 2) return 0;
  const std::size_t reserve = capacity * std::min(rule.admin_reserve_percent, 100u) / 100;
  return std::clamp<std::size_t>(reserve, rule.admin_reserve_percent > 0 ? 1 : 0, capacity - 1);
}

thread_local const LiveSessions::Entry* acting_session = nullptr;

}  // namespace

ShareRule user_share_rule() {
  ShareRule rule;
  rule.user_percent = rule_user_percent.load(std::memory_order_relaxed);
  rule.admin_reserve_percent = rule_reserve_percent.load(std::memory_order_relaxed);
  return rule;
}

void configure_user_shares(ShareRule rule) {
  rule_user_percent.store(rule.user_percent, std::memory_order_relaxed);
  rule_reserve_percent.store(rule.admin_reserve_percent, std::memory_order_relaxed);
}

std::string user_share_refusal(std::string_view user) {
  if (user.empty()) return "too many connections for anonymous clients";
  return "too many connections for user '" + std::string(user) + "'";
}

// ---------------------------------------------------------------------------------------------

struct ShareHold::State {
  std::size_t capacity = 0;
  std::optional<ShareRule> rule;
  bool admin_reserve = true;
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::size_t> by_user;
  std::size_t held = 0;
  std::size_t non_admin = 0;

  ShareRule current_rule() const {
    ShareRule r = rule ? *rule : user_share_rule();
    if (!admin_reserve) r.admin_reserve_percent = 0;
    return r;
  }
};

ShareHold::ShareHold(ShareHold&& other) noexcept
    : pool_(std::move(other.pool_)), user_(std::move(other.user_)), admin_(other.admin_) {}

ShareHold& ShareHold::operator=(ShareHold&& other) noexcept {
  if (this != &other) {
    reset();
    pool_ = std::move(other.pool_);
    user_ = std::move(other.user_);
    admin_ = other.admin_;
  }
  return *this;
}

void ShareHold::reset() {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex);
    auto it = pool_->by_user.find(user_);
    if (it != pool_->by_user.end() && --it->second == 0) pool_->by_user.erase(it);
    --pool_->held;
    if (!admin_) --pool_->non_admin;
  }
  pool_.reset();
}

SharePool::SharePool(std::size_t capacity, std::optional<ShareRule> rule, bool admin_reserve)
    : state_(std::make_shared<ShareHold::State>()) {
  state_->capacity = capacity;
  state_->rule = rule;
  state_->admin_reserve = admin_reserve;
}

SharePool& statement_shares() {
  static SharePool pool(blocking_threads() + blocking_queue_places(), std::nullopt, false);
  return pool;
}

std::uint64_t ByteShares::user_share() const {
  const ShareRule rule = rule_ ? *rule_ : user_share_rule();
  return budget_.total_limit() / 100 * rule.user_percent;
}

bool ByteShares::try_add(std::string_view user, bool admin, std::uint64_t bytes) {
  const std::uint64_t share = admin ? UINT64_MAX : user_share();
  const std::lock_guard lock(mutex_);
  auto it = held_.find(std::string(user));
  const std::uint64_t now = it == held_.end() ? 0 : it->second;
  if (bytes > share || now > share - bytes) return false;
  if (it == held_.end()) it = held_.emplace(std::string(user), 0).first;
  it->second += bytes;
  return true;
}

void ByteShares::add(std::string_view user, std::uint64_t bytes) {
  if (bytes == 0) return;
  const std::lock_guard lock(mutex_);
  held_[std::string(user)] += bytes;
}

void ByteShares::remove(std::string_view user, std::uint64_t bytes) {
  if (bytes == 0) return;
  const std::lock_guard lock(mutex_);
  const auto it = held_.find(std::string(user));
  if (it == held_.end()) return;
  it->second -= std::min(bytes, it->second);
  if (it->second == 0) held_.erase(it);
}

bool ByteShares::over_share(std::string_view user, bool admin) const {
  return !admin && held_by(user) > user_share();
}

std::uint64_t ByteShares::held_by(std::string_view user) const {
  const std::lock_guard lock(mutex_);
  const auto it = held_.find(std::string(user));
  return it == held_.end() ? 0 : it->second;
}

ByteShares& answer_shares() {
  static ByteShares shares(RequestBudget::answers());
  return shares;
}

void AnswerCharge::set_holder(std::string holder) {
  reset();
  holder_ = std::move(holder);
}

bool AnswerCharge::charge(std::uint64_t bytes, bool administrator) {
  // As much as the budget pays: the owner's bound, then what the total has left.
  const std::uint64_t before = answers_.held();
  std::uint64_t left = std::min(bytes, answers_.limit() - std::min(answers_.limit(), before));
  std::uint64_t step = left;
  while (left > 0 && step > 0) {
    if (answers_.grow(step)) {
      left -= step;
      step = std::min(step, left);
    } else {
      step /= 2;
    }
  }
  answer_shares().add(holder_, answers_.held() - shared_);
  shared_ = answers_.held();
  if (bytes <= kFreeAnswerBytes) return true;
  if (left > 0) return false;
  return administrator || !answer_shares().over_share(holder_, false);
}

void AnswerCharge::reset() {
  if (shared_ == 0 && answers_.held() == 0) return;
  answer_shares().remove(holder_, std::exchange(shared_, 0));
  answers_.reset();
}

std::optional<ShareHold> SharePool::try_take(std::string_view user, bool admin) {
  const ShareRule rule = state_->current_rule();
  const std::size_t capacity = state_->capacity;
  std::lock_guard lock(state_->mutex);
  if (state_->held >= capacity) return std::nullopt;
  if (!admin && state_->non_admin >= capacity - reserve_of(capacity, rule)) return std::nullopt;
  auto it = state_->by_user.find(std::string(user));
  const std::size_t mine = it == state_->by_user.end() ? 0 : it->second;
  if (mine >= user_share_of(capacity, rule)) return std::nullopt;
  if (it == state_->by_user.end()) {
    state_->by_user.emplace(std::string(user), 1);
  } else {
    ++it->second;
  }
  ++state_->held;
  if (!admin) ++state_->non_admin;
  return ShareHold(state_, std::string(user), admin);
}

std::size_t SharePool::capacity() const { return state_->capacity; }

std::size_t SharePool::user_share() const {
  return user_share_of(state_->capacity, state_->current_rule());
}

std::size_t SharePool::non_admin_share() const {
  return state_->capacity - reserve_of(state_->capacity, state_->current_rule());
}

std::size_t SharePool::held_by(std::string_view user) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->by_user.find(std::string(user));
  return it == state_->by_user.end() ? 0 : it->second;
}

std::size_t SharePool::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

// ---------------------------------------------------------------------------------------------

struct LiveSessions::Entry {
  std::string user;
  std::shared_ptr<std::function<void()>> end;
};

LiveSessions::LiveSessions() = default;
LiveSessions::~LiveSessions() = default;

LiveSessions& LiveSessions::instance() {
  // Never destroyed: the last sessions and calls may go after the process's statics.
  static LiveSessions* sessions = new LiveSessions();
  return *sessions;
}

LiveSessions::Session::Session(Session&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

LiveSessions::Session& LiveSessions::Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::exchange(other.owner_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

void LiveSessions::Session::reset() {
  if (entry_ == nullptr) return;
  owner_->remove(std::exchange(entry_, nullptr));
  owner_ = nullptr;
}

LiveSessions::Session LiveSessions::add(std::string_view user, std::function<void()> end) {
  auto entry = std::make_unique<Entry>();
  entry->user = std::string(user);
  entry->end = std::make_shared<std::function<void()>>(std::move(end));
  Entry* raw = entry.get();
  std::lock_guard lock(mutex_);
  entries_.emplace(raw->user, std::move(entry));
  return Session(this, raw);
}

void LiveSessions::remove(Entry* entry) {
  std::unique_ptr<Entry> gone;
  std::lock_guard lock(mutex_);
  auto [first, last] = entries_.equal_range(entry->user);
  for (auto it = first; it != last; ++it) {
    if (it->second.get() == entry) {
      gone = std::move(it->second);
      entries_.erase(it);
      break;
    }
  }
}

LiveSessions::Watch::Watch(Watch&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::exchange(other.id_, 0)) {}

LiveSessions::Watch& LiveSessions::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void LiveSessions::Watch::reset() {
  if (owner_ == nullptr) return;
  std::exchange(owner_, nullptr)->unwatch(id_);
}

LiveSessions::Watch LiveSessions::watch(std::function<void(const std::string&)> ended) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_watch_++;
  watches_.emplace_back(
      id, std::make_shared<std::function<void(const std::string&)>>(std::move(ended)));
  return Watch(this, id);
}

void LiveSessions::unwatch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(watches_, [id](const auto& w) { return w.first == id; });
}

std::size_t LiveSessions::end_user(std::string_view user) {
  std::vector<std::shared_ptr<std::function<void()>>> ends;
  std::vector<std::shared_ptr<std::function<void(const std::string&)>>> told;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = entries_.equal_range(std::string(user));
    for (auto it = first; it != last; ++it) {
      if (it->second.get() == acting_session) continue;
      ends.push_back(it->second->end);
    }
    for (const auto& w : watches_) told.push_back(w.second);
  }
  // Outside the lock: an end may let its session go (and out of the registry) at once.
  for (const auto& end : ends) (*end)();
  const std::string name(user);
  for (const auto& t : told) (*t)(name);
  return ends.size();
}

std::size_t LiveSessions::count(std::string_view user) const {
  std::lock_guard lock(mutex_);
  return entries_.count(std::string(user));
}

LiveSessions::Acting::Acting(const Session& session) : previous_(acting_session) {
  acting_session = session.entry_;
}

LiveSessions::Acting::~Acting() { acting_session = previous_; }

}  // namespace lumivale::server
