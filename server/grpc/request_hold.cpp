// The per-connection count of request bytes and the share of it left uncharged.
#include "server/grpc/request_hold.h"

#include <algorithm>

namespace lumivale::server::grpc_api {

bool ConnectionHold::charge_head(StreamHold& s, std::uint64_t bytes) {
  if (!charge_.grow(bytes)) return false;
  s.head += bytes;
  return true;
}

bool ConnectionHold::charge_body(StreamHold& s, std::uint64_t bytes) {
  if (!charge_.grow(bytes)) return false;
  s.body += bytes;
  return true;
}

std::uint64_t ConnectionHold::arrived(StreamHold& s, std::uint64_t bytes) {
  s.body += bytes;
  if (s.open && charge_.grow(bytes)) return bytes;
  s.uncharged += bytes;
  uncharged_ += bytes;
  return 0;
}

std::uint64_t ConnectionHold::open(StreamHold& s) {
  s.open = true;
  return recharge(s);
}

std::uint64_t ConnectionHold::released(StreamHold& s, std::uint64_t bytes) {
  bytes = std::min(bytes, s.body);
  s.body -= bytes;
  const std::uint64_t freed = std::min(bytes, s.uncharged);
  s.uncharged -= freed;
  uncharged_ -= freed;
  charge_.shrink(bytes - freed);
  return freed;
}

std::uint64_t ConnectionHold::recharge(StreamHold& s) {
  if (!s.open || s.uncharged == 0 || !charge_.grow(s.uncharged)) return 0;
  const std::uint64_t charged = s.uncharged;
  uncharged_ -= charged;
  s.uncharged = 0;
  return charged;
}

std::uint64_t ConnectionHold::ended(StreamHold& s) {
  const std::uint64_t freed = released(s, s.body);
  charge_.shrink(s.head);
  s.head = 0;
  return freed;
}

bool ConnectionHold::could_ever_hold(std::uint64_t bytes) const {
  return bytes <= charge_.limit() && bytes <= budget_->total_limit();
}

}  // namespace lumivale::server::grpc_api
