#include "server/http/answer_hold.h"

#include <algorithm>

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

}  // namespace lumivale::server::http
