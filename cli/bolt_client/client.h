// The shell's backend over a Bolt connection: one statement at a time (RUN answered before PULL
// takes every record), explicit transactions through BEGIN, COMMIT and ROLLBACK, and a RESET
// after any failed or cancelled statement so the connection serves the next one. Every exchange
// runs on the client's strand, where the stream's time bounds and a cancel act too.
#pragma once

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/backend.h"
#include "cli/bolt_client/client_request.h"
#include "cli/bolt_client/connection.h"
#include "cli/bolt_client/messages.h"
#include "cli/runtime.h"

namespace lumivale::cli::bolt {

using Strand = asio::strand<asio::io_context::executor_type>;

// Runs one exchange on `executor` to completion from the calling thread, which must not be one of
// the runtime's own.
template <class T, class Executor>
T run_on(const Executor& executor, Task<T> task) {
  return asio::co_spawn(executor, std::move(task), asio::use_future).get();
}
template <class T>
T run_on(ShellRuntime& runtime, Task<T> task) {
  return run_on(runtime.context().get_executor(), std::move(task));
}

class BoltClient final : public ShellBackend {
 public:
  // How long a cancelled statement waits for the server to answer its RESET before the
  // connection is given up (and opened anew).
  static constexpr std::chrono::milliseconds kCancelWait{1000};

  // `connection` was opened on `strand` with `options`; `address` as connected, for the banner;
  // `tls` when it went over TLS.
  BoltClient(ShellRuntime& runtime, Strand strand, BoltConnection connection,
             ConnectOptions options, std::string address, bool tls);

  ~BoltClient() override;
  BoltClient(const BoltClient&) = delete;
  BoltClient& operator=(const BoltClient&) = delete;

  // Connects on the runtime; the error's text form when it fails.
  static BackendResult<std::unique_ptr<BoltClient>> connect(ShellRuntime& runtime,
                                                            ConnectOptions options);

  // A statement that fails leaves the connection serving: RESET is sent, and every answer still
  // owed (the rest of a result, an answer too large to take) is read and dropped up to the
  // RESET's own. A connection that breaks, or whose server stays silent past its bound, is given
  // up ("connection lost"); the next operation opens a new one.
  BackendResult<ShellQueryResult> run(std::string_view statement,
                                      const ParameterMap& parameters) override;
  BackendStatus begin() override;
  BackendStatus commit() override;
  BackendStatus rollback() override;
  // GOODBYE, nothing read, errors dropped.
  void close() override;
  BackendStatus use_database(std::string_view name) override;
  std::optional<std::string> current_database() const override { return database_; }
  std::string describe_target() const override;
  std::vector<std::string> schema_names() override;
  GraphCounts graph_counts() override;
  // Sends RESET for the running statement, which then fails with "cancelled" once the server
  // has answered it; a server that does not answer within kCancelWait loses the connection
  // (the server ends a statement whose client went away) and a new one is opened.
  void cancel() override;
  bool connection_lost() const override { return !alive_; }

 private:
  // Strand-only state of the exchange under way.
  struct Exchange {
    bool active = false;
    bool cancel = false;
    bool reset_sent = false;
    bool reading = false;      // waiting for an answer, every request written
    bool writer = false;       // the RESET of a cancel is being written
    bool out_of_step = false;  // an answer did not decode: which are still owed is unknown
    int pending = 0;           // requests sent whose summary has not come
  };

  Task<ShellQueryResult> run_exchange(std::string query, PackStreamMap parameters);
  Task<void> simple_exchange(ClientRequest request, const char* label);
  Task<void> send(const ClientRequest& request);
  // The next answer when the read buffer holds it whole, without a suspension; none otherwise.
  std::optional<BoltResponse> take_buffered();
  Task<BoltResponse> receive();
  // RESET (unless sent) and every owed answer read up to its own; a failure gives up the
  // connection.
  Task<void> settle();
  Task<void> write_reset();
  void on_cancel();
  // The error a failed exchange reports; marks the connection given up where it is.
  BoltClientError judge_failure(const BoltClientError& error);
  PackStreamMap extra() const;
  BackendStatus simple(ClientRequest request, const char* label);
  // Opens a new connection when the last one was given up; its error text otherwise.
  std::optional<std::string> reconnect();
  // Closes and destroys the stream on the strand.
  void drop_stream();

  ShellRuntime& runtime_;
  Strand strand_;
  BoltConnection connection_;
  ConnectOptions options_;
  std::string address_;
  std::optional<std::string> database_;
  bool tls_;
  bool alive_ = true;
  Exchange x_;
  // Set by cancel() from any thread; taken by the next exchange.
  std::atomic<bool> cancel_flag_{false};
  std::unique_ptr<asio::steady_timer> writer_done_;
};

}  // namespace lumivale::cli::bolt
