// A blocking-pool job started now and awaited later, so a request can read its next piece while
// the pool writes (or reads) the current one. The job counts as blocking work (shutdown waits
// for it) and holds only what it captured: a request dropped meanwhile leaves it to finish.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "server/blocking.h"

namespace lumivale::server::http {

template <class T>
class BackgroundJob {
 public:
  // Starts `fn` (returning T) on the blocking pool; its result comes back on `executor`.
  template <class F>
  static std::shared_ptr<BackgroundJob> start(boost::asio::any_io_executor executor, F fn) {
    auto job = std::shared_ptr<BackgroundJob>(new BackgroundJob(executor));
    boost::asio::co_spawn(executor, run_blocking(std::move(fn)),
                          [job](std::exception_ptr error, T value) {
                            job->done_ = true;
                            job->error_ = error;
                            if (!error) job->value_.emplace(std::move(value));
                            job->wake_.cancel();
                          });
    return job;
  }

  // The job's result, once it is there (its exception rethrown). Awaited once, on the executor
  // the job was started with.
  boost::asio::awaitable<T> result() {
    while (!done_) {
      boost::system::error_code ec;
      co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    if (error_) std::rethrow_exception(error_);
    co_return std::move(*value_);
  }

 private:
  explicit BackgroundJob(boost::asio::any_io_executor executor) : wake_(std::move(executor)) {
    wake_.expires_at(boost::asio::steady_timer::time_point::max());
  }

  boost::asio::steady_timer wake_;
  bool done_ = false;
  std::exception_ptr error_;
  std::optional<T> value_;
};

}  // namespace lumivale::server::http
