// Read views over a SharedGraph. LockedReadView answers every read with the store's own answer on
// the current state, inside a read stripe, and hands records and adjacency out as owned copies so
// nothing lent outlives the stripe. UnregisteredReadView is that view for preparing statements
// (no reader slot, no snapshot); ReadTx (read_tx.h) applies a snapshot on top.
#pragma once

#include <cstddef>

#include "core/graph/graph_access_members.h"
#include "core/graph/read_only_access.h"
#include "core/sync/striped_lock.h"

namespace lumivale::core {

class GraphStore;
class SharedGraph;

class LockedReadView : public ReadOnlyGraphAccess {
 public:
  // Keeps this view's stripe entered for this thread until the guard goes: the view's calls from
  // this thread then cost no stripe entry each. The holder calls give_way() between units of its
  // work and waits for other threads only inside a ReadHoldPause (StripedLock::hold).
  StripeReadGuard hold() const { return lock_->hold(stripe()); }
  void give_way() const { lock_->give_way(); }

  GraphAccess* base_access() override { return this; }
  // The store's answer inside the stripe; records and lists as owned copies.
  LUMIVALE_GRAPH_LENT_READS_OVERRIDE
  LUMIVALE_GRAPH_SNAPSHOT_READS_OVERRIDE
  LUMIVALE_GRAPH_CURRENT_READS_OVERRIDE
  // NodeNotFound at the first id that is not a node; earlier ids' neighbours stay in `out`.
  void expand_frontier(std::span<const std::uint64_t> nodes, Direction dir, const TypeIdSet* types,
                       NodeIdSet& out) const override;
  // Without entering the stripe: the interner is safe to read beside its one appender.
  const Interner& interner() const override;
  // The store's hint, inside the stripe.
  void prefetch_neighbors(std::span<const AdjacentEdge> steps) const override;

 protected:
  // Calls hold stripe `stripe`, or the calling thread's stripe when it is kThreadStripe.
  static constexpr std::size_t kThreadStripe = kStripeCount;
  LockedReadView(SharedGraph& shared, std::size_t stripe);
  LockedReadView(LockedReadView&& other) noexcept
      : shared_(other.shared_), lock_(other.lock_), graph_(other.graph_), stripe_(other.stripe_) {
    other.shared_ = nullptr;
  }
  LockedReadView& operator=(LockedReadView&&) = delete;

  StripeReadGuard enter() const { return lock_->read(stripe()); }
  std::size_t stripe() const { return stripe_ == kThreadStripe ? this_thread_stripe() : stripe_; }
  // The store; it stays at one address for the SharedGraph's life, replacements included.
  const GraphStore& store() const { return *graph_; }
  // The same, for the version maps (read only, inside a stripe).
  GraphStore& versioned_store() const { return *graph_; }

  SharedGraph* shared_;  // none once moved from

 private:
  StripedLock* lock_;
  GraphStore* graph_;
  std::size_t stripe_;
};

// The current state of a SharedGraph, without reader slot or snapshot: for preparing statements.
// Each call holds the calling thread's stripe, so it never sees a writer operation half done.
class UnregisteredReadView final : public LockedReadView {
 public:
  // `shared` must outlive the view.
  explicit UnregisteredReadView(SharedGraph& shared) : LockedReadView(shared, kThreadStripe) {}

  GraphAccess* base_access() override { return nullptr; }
};

// Keeps the stripe of the read view under `view` (itself or a view it is built on) entered on this
// thread until the guard goes, so that a run of many small reads through `view` pays for the
// stripe once; nothing when no locked view lies under it. The holder owes the writer side what
// LockedReadView::hold says: give_way() (or the periodic statement checks) between reads, and a
// ReadHoldPause around every wait for another thread.
StripeReadGuard hold_reads(GraphAccess& view);
inline StripeReadGuard hold_reads(const GraphAccess& view) {
  return hold_reads(const_cast<GraphAccess&>(view));
}

}  // namespace lumivale::core
