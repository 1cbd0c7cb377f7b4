// The statements at work in the process, whichever front end started them: what SHOW
// TRANSACTIONS lists and TERMINATE TRANSACTION ends. A front end registers a statement when it
// starts it and keeps the handle in the statement's context (and so in its stream, its workers and
// its nested statements); the entry leaves the list when the last of them lets go. Ending one sets
// its terminate flag, which every deadline check of the statement reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::cypher::eval {

inline constexpr char kTransactionTerminatedMessage[] =
    "transaction terminated: TERMINATE TRANSACTION ended it";

// One registered statement. Only the registry links and unlinks it.
class RunningStatement {
 public:
  RunningStatement(std::string query, std::string user, bool by_api_key, std::string database);
  ~RunningStatement();
  RunningStatement(const RunningStatement&) = delete;
  RunningStatement& operator=(const RunningStatement&) = delete;

  // "<database>-transaction-<n>", n counting the registrations of the process from 1.
  std::string id() const;
  bool terminated() const { return terminated_.load(std::memory_order_relaxed); }

 private:
  friend struct RunningStatementAccess;
  std::uint64_t number_ = 0;
  std::string query_;
  std::string user_;
  bool by_api_key_ = false;
  std::string database_;
  std::int64_t started_ns_ = 0;  // monotonic
  std::atomic<bool> terminated_{false};
  std::size_t shard_ = 0;
  RunningStatement* prev_ = nullptr;
  RunningStatement* next_ = nullptr;
};

// Registers a statement of `user` (empty: nobody signed in; `by_api_key`: the holder of the API
// key) running `query` on `database` (empty: the in-process database).
std::shared_ptr<RunningStatement> register_statement(std::string query, std::string user,
                                                     bool by_api_key, std::string database);

struct RunningStatementRow {
  std::string id;
  std::string query;
  std::string user;
  std::string database;
  std::string status;  // "Running", or "Terminated" until a terminated statement has ended
  std::int64_t elapsed_ms = 0;
};

// Whether the running statement's caller may see and end every statement. The session layer,
// which knows the callers' rights, fills it; while it is empty everyone may.
using StatementAdminCheck = bool (*)();
void set_statement_admin_check(StatementAdminCheck check);

// The registered statements the running statement's caller may see (an administrator every one,
// anyone else those of the same user), oldest first.
std::vector<RunningStatementRow> visible_running_statements();

struct TerminateOutcome {
  std::string id;
  std::string user;     // the statement's user; empty when not found
  std::string message;  // "Transaction terminated." or "Transaction not found."
};

// Ends the statement `id` if the running statement's caller may see it; a statement the caller
// may not see is not found.
TerminateOutcome terminate_running_statement(std::string_view id);

}  // namespace lumivale::cypher::eval
