// The shell's backend over a Bolt connection: one statement at a time (RUN answered before PULL
// takes every record), explicit transactions through BEGIN, COMMIT and ROLLBACK, and a RESET
// after any failed statement so the connection serves the next one.
#pragma once

#include <optional>
#include <string>

#include "cli/backend.h"
#include "cli/bolt/client_request.h"
#include "cli/bolt/connection.h"
#include "cli/runtime.h"
#include <boost/asio/use_future.hpp>

namespace lumivale::cli::bolt {

// Runs one exchange on the runtime to completion from the calling thread, which must not be one
// of the runtime's own.
template <class T>
T run_on(ShellRuntime& runtime, Task<T> task) {
  return asio::co_spawn(runtime.context(), std::move(task), asio::use_future).get();
}

class BoltClient final : public ShellBackend {
 public:
  // `address` as connected, for the banner; `tls` when it went over TLS.
  BoltClient(ShellRuntime& runtime, BoltConnection connection, std::string address, bool tls);

  // Connects on the runtime; the error's text form when it fails.
  static BackendResult<std::unique_ptr<BoltClient>> connect(ShellRuntime& runtime,
                                                            ConnectOptions options);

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

 private:
  Task<ShellQueryResult> run_exchange(std::string query, PackStreamMap parameters);
  PackStreamMap extra() const;
  BackendStatus simple(ClientRequest request, const char* label);

  ShellRuntime& runtime_;
  BoltConnection connection_;
  std::string address_;
  std::optional<std::string> database_;
  bool tls_;
};

}  // namespace lumivale::cli::bolt
