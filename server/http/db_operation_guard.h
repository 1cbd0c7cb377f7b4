// One database operation at a time over HTTP: loading, unloading, dropping a database and
// uploading a database file each take the single permit without waiting, and answer 409 when
// another operation holds it. The permit is a movable token, so background work can own it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace lumivale::server::http {

inline constexpr char kDbOperationBusy[] =
    "another database operation (load/unload/drop) is already in progress";

class DbOperationGuard;

// Holds the permit until destroyed (or moved from); the guard it came from may go first.
class DbOperationPermit {
 public:
  DbOperationPermit(DbOperationPermit&& other) noexcept : flag_(std::move(other.flag_)) {}
  DbOperationPermit& operator=(DbOperationPermit&& other) noexcept;
  DbOperationPermit(const DbOperationPermit&) = delete;
  DbOperationPermit& operator=(const DbOperationPermit&) = delete;
  ~DbOperationPermit() { release(); }

 private:
  friend class DbOperationGuard;
  explicit DbOperationPermit(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  void release();
  std::shared_ptr<std::atomic<bool>> flag_;  // null once released or moved from
};

class DbOperationGuard {
 public:
  DbOperationGuard() : taken_(std::make_shared<std::atomic<bool>>(false)) {}
  DbOperationGuard(const DbOperationGuard&) = delete;
  DbOperationGuard& operator=(const DbOperationGuard&) = delete;

  // The permit when it is free, else none; never waits.
  std::optional<DbOperationPermit> try_acquire();
  bool in_use() const { return taken_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> taken_;
};

}  // namespace lumivale::server::http
