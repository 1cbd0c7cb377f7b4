#include "server/http/db_operation_guard.h"

namespace lumivale::server::http {

DbOperationPermit& DbOperationPermit::operator=(DbOperationPermit&& other) noexcept {
  if (this != &other) {
    release();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

void DbOperationPermit::release() {
  if (flag_) {
    flag_->store(false, std::memory_order_release);
    flag_.reset();
  }
}

std::optional<DbOperationPermit> DbOperationGuard::try_acquire() {
  bool expected = false;
  if (!taken_->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return std::nullopt;
  }
  return DbOperationPermit(taken_);
}

}  // namespace lumivale::server::http
