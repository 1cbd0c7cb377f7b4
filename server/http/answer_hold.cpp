#include "server/http/answer_hold.h"

#include <algorithm>
#include <utility>

namespace lumivale::server::http {

std::string api_key_share_name(std::string_view peer_host) {
  std::string name = "the API key at ";
  name += peer_host;
  return name;
}

std::chrono::milliseconds answer_stall_limit(const ServerSettings& settings,
                                             std::chrono::milliseconds write_limit) {
  if (!settings.idle_stream_timeout) return write_limit;
  return std::min(write_limit, *settings.idle_stream_timeout);
}

SharePool& api_key_shares() {
  static SharePool pool(blocking_threads() + blocking_queue_places(), std::nullopt, false);
  return pool;
}

AnswerHold::AnswerHold(std::string_view peer_host) : name_(api_key_share_name(peer_host)) {}

AnswerHold::Admission AnswerHold::admit(bool controls) {
  Admission a;
  a.reader = statement::ReaderCaller{name_, true};
  place_.reset();
  if (controls) {
    a.lane = Lane::Admin;
    return a;
  }
  SharePool& shares = api_key_shares();
  // Counted before this statement's own place: the first few of an address are the
  // administrator's.
  const bool administrator = shares.held_by(name_) < kAdministratorStatements;
  std::optional<ShareHold> taken = shares.try_take(name_, true);
  if (!taken) {
    a.refusal = std::string(kShareBusyMessage);
    return a;
  }
  administrator_ = administrator;
  a.lane = statement_lane(administrator, false);
  a.reader.admin = administrator;
  // Every worker taken and the queue of waiting statements full: refused at once, not hung.
  a.pool_full = a.lane == Lane::Statements && statement_refused();
  place_ = std::move(taken);
  return a;
}

bool AnswerHold::charge(std::uint64_t bytes) {
  // As much as the budget pays: the hold's bound, then what the total has left.
  const std::uint64_t before = answers_.held();
  const std::uint64_t wanted =
      std::min(bytes, answers_.limit() - std::min(answers_.limit(), before));
  std::uint64_t left = wanted;
  std::uint64_t step = left;
  while (left > 0 && step > 0) {
    if (answers_.grow(step)) {
      left -= step;
      step = std::min(step, left);
    } else {
      step /= 2;
    }
  }
  answer_shares().add(name_, answers_.held() - shared_);
  shared_ = answers_.held();
  if (bytes <= kFreeAnswerBytes) return true;
  if (left > 0) return false;
  return administrator_ || !answer_shares().over_share(name_, false);
}

void AnswerHold::discharge() {
  answer_shares().remove(name_, std::exchange(shared_, 0));
  answers_.reset();
}

}  // namespace lumivale::server::http
