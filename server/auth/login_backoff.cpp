#include "server/auth/login_backoff.h"

#include <iterator>

namespace lumivale::server::auth {

bool LoginBackoff::Record::backing_off(Clock::time_point now) const {
  if (count < kFreeFailures) return false;
  // With the ring full, `next` points at the oldest of the last kFreeFailures failures.
  return now - failures[next] < kWindow;
}

bool LoginBackoff::Record::failed_recently(Clock::time_point now) const {
  return count > 0 && now - last_failure < kWindow;
}

void LoginBackoff::forget_stale(Map& map, Clock::time_point now) {
  for (auto it = map.begin(); it != map.end();) {
    it = it->second.failed_recently(now) ? std::next(it) : map.erase(it);
  }
}

LoginBackoff::Record* LoginBackoff::record_of(Map& map, std::string_view key,
                                              Clock::time_point now) {
  if (auto it = map.find(std::string(key)); it != map.end()) return &it->second;
  if (map.size() >= kMaxKeys) forget_stale(map, now);
  if (map.size() >= kMaxKeys) return nullptr;
  return &map[std::string(key)];
}

bool LoginBackoff::admit(std::string_view user, std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Record* by_address = nullptr;
  if (auto it = addresses_.find(std::string(address)); it != addresses_.end()) {
    by_address = &it->second;
  }
  Record* by_user = nullptr;
  if (auto it = users_.find(std::string(user)); it != users_.end()) by_user = &it->second;

  Record* held[2] = {nullptr, nullptr};
  if (by_address && by_address->backing_off(now)) held[0] = by_address;
  // Every address meets the name's back-off except the user's own recent ones.
  if (by_user && by_user->backing_off(now) && !trusted(user, address, now)) held[1] = by_user;
  for (const Record* r : held) {
    if (r && now - r->last_admitted < kSpacing) return false;
  }
  for (Record* r : held) {
    if (r) r->last_admitted = now;
  }
  return true;
}

namespace {

std::string success_key(std::string_view user, std::string_view address) {
  std::string key(user);
  key += '\n';
  key += address;
  return key;
}

}  // namespace

bool LoginBackoff::trusted(std::string_view user, std::string_view address,
                           Clock::time_point now) const {
  const auto it = successes_.find(success_key(user, address));
  return it != successes_.end() && now - it->second < kTrusted;
}

void LoginBackoff::record_success(std::string_view user, std::string_view address,
                                  Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::string key = success_key(user, address);
  if (auto it = successes_.find(key); it != successes_.end()) {
    it->second = now;
    return;
  }
  if (successes_.size() >= kMaxKeys) {
    std::erase_if(successes_, [&](const auto& entry) { return now - entry.second >= kTrusted; });
  }
  // Only right secrets come here, so the table fills only with real log-ins; when it is full
  // anyway, a new place is simply not remembered.
  if (successes_.size() < kMaxKeys) successes_.emplace(std::move(key), now);
}

void LoginBackoff::forgive_address(std::string_view address) {
  std::lock_guard lock(mutex_);
  if (auto it = addresses_.find(std::string(address)); it != addresses_.end()) addresses_.erase(it);
}

void LoginBackoff::record_failure(std::string_view user, std::string_view address,
                                  Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (Record* r : {record_of(users_, user, now), record_of(addresses_, address, now)}) {
    if (!r) continue;
    r->failures[r->next] = now;
    r->next = (r->next + 1) % kFreeFailures;
    if (r->count < kFreeFailures) ++r->count;
    r->last_failure = now;
    // The first attempt held back comes a full spacing after the failure that started it.
    if (r->last_admitted < now) r->last_admitted = now;
  }
}

}  // namespace lumivale::server::auth
