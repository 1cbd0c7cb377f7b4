// Waiting for room in a request budget without polling: the owner is woken on its own executor
// as soon as any other owner gives bytes back, and asked again every so often only so that it can
// notice its own deadlines (a watchdog, a closed socket, a client that left).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "server/asio.h"
#include "server/request_budget.h"

namespace lumivale::server {

// How often a waiting owner judges its own reasons to stop while no bytes come back.
inline constexpr std::chrono::milliseconds kBudgetRecheck{250};

// While armed, the next release of any of its budgets posts `on_room` to `executor`, once; arm
// again to be woken again. Used on the owner's executor only. `on_room` may run after this is
// gone, so it holds what it touches by a weak pointer.
class BudgetWake {
 public:
  BudgetWake(boost::asio::any_io_executor executor, std::initializer_list<RequestBudget*> budgets)
      : executor_(std::move(executor)), budgets_(budgets) {}
  ~BudgetWake() { disarm(); }
  BudgetWake(const BudgetWake&) = delete;
  BudgetWake& operator=(const BudgetWake&) = delete;

  void arm(std::function<void()> on_room) {
    disarm();
    auto handler = std::make_shared<std::function<void()>>(std::move(on_room));
    auto fired = std::make_shared<std::atomic<bool>>(false);
    for (RequestBudget* budget : budgets_) {
      tickets_.push_back(budget->wake_on_release([executor = executor_, handler, fired] {
        // Several budgets may wake it at once: the owner hears of it once.
        if (fired->exchange(true)) return;
        boost::asio::post(executor, [handler] { (*handler)(); });
      }));
    }
  }
  void disarm() {
    for (std::size_t i = 0; i < tickets_.size(); ++i) budgets_[i]->forget_wake(tickets_[i]);
    tickets_.clear();
  }
  bool armed() const { return !tickets_.empty(); }

 private:
  boost::asio::any_io_executor executor_;
  std::vector<RequestBudget*> budgets_;
  std::vector<std::uint64_t> tickets_;
};

// Waits until `fits()` (which charges what it needs when it can) holds: true; or until
// `give_up()` holds: false. `fits` is tried at once, whenever `budget` gives bytes back, and
// every kBudgetRecheck along with `give_up`.
template <class Fits, class GiveUp>
boost::asio::awaitable<bool> wait_for_room(RequestBudget& budget, Fits fits, GiveUp give_up) {
  if (fits()) co_return true;
  const auto executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor);
  BudgetWake wake(executor, {&budget});
  for (;;) {
    if (give_up()) co_return false;
    timer->expires_after(kBudgetRecheck);
    wake.arm([weak = std::weak_ptr(timer)] {
      if (const auto t = weak.lock()) t->cancel();
    });
    // Tried again once the wake-up is asked for: a release just before is not missed.
    if (fits()) co_return true;
    boost::system::error_code ignored;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    wake.disarm();
    if (fits()) co_return true;
  }
}

}  // namespace lumivale::server
