#include "cypher/eval/running_statements.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "cypher/eval/query_context.h"
#include "platform/clock.h"

namespace lumivale::cypher::eval {

struct RunningStatementAccess {
  static std::uint64_t& number(RunningStatement& s) { return s.number_; }
  static std::size_t& shard(RunningStatement& s) { return s.shard_; }
  static RunningStatement*& prev(RunningStatement& s) { return s.prev_; }
  static RunningStatement*& next(RunningStatement& s) { return s.next_; }
  static RunningStatementRow row(const RunningStatement& s, std::int64_t now_ns) {
    const std::int64_t elapsed = now_ns > s.started_ns_ ? now_ns - s.started_ns_ : 0;
    return RunningStatementRow{
        s.id(),           s.query_, s.user_, s.database_, s.terminated() ? "Terminated" : "Running",
        elapsed / 1000000};
  }
  static bool same_caller(const RunningStatement& s, const QueryContext* caller) {
    if (caller == nullptr) return s.user_.empty() && !s.by_api_key_;
    return s.user_ == caller->session_user && s.by_api_key_ == caller->by_api_key;
  }
  static std::atomic<bool>& flag(RunningStatement& s) { return s.terminated_; }
  static const std::string& user(const RunningStatement& s) { return s.user_; }
};

namespace {

using Access = RunningStatementAccess;

// Statements register and leave from every pool thread at once: each takes the lock of one
// shard, picked by its number, so they seldom meet.
constexpr std::size_t kShards = 32;

struct Shard {
  std::mutex mutex;
  RunningStatement* head = nullptr;
};

// Never destroyed: a statement of a thread still running at exit (a job, a trigger) leaves the
// list after the process's statics are gone.
std::array<Shard, kShards>& shards() {
  static auto* all = new std::array<Shard, kShards>;
  return *all;
}

std::atomic<std::uint64_t> g_next_number{1};
std::atomic<StatementAdminCheck> g_admin_check{nullptr};

bool caller_may_see_all() {
  const StatementAdminCheck check = g_admin_check.load(std::memory_order_acquire);
  return check == nullptr || check();
}

// Calls `fn` on every registered statement the caller may see, shard by shard under its lock.
template <class Fn>
void for_each_visible(Fn&& fn) {
  const bool all = caller_may_see_all();
  const QueryContext* caller = current_query_context();
  for (Shard& shard : shards()) {
    const std::lock_guard lock(shard.mutex);
    for (RunningStatement* s = shard.head; s != nullptr; s = Access::next(*s)) {
      if (all || Access::same_caller(*s, caller)) {
        if (fn(*s)) return;
      }
    }
  }
}

}  // namespace

RunningStatement::RunningStatement(std::string query, std::string user, bool by_api_key,
                                   std::string database)
    : query_(std::move(query)),
      user_(std::move(user)),
      by_api_key_(by_api_key),
      database_(std::move(database)),
      started_ns_(platform::monotonic_ns()) {}

RunningStatement::~RunningStatement() {
  Shard& shard = shards()[shard_];
  const std::lock_guard lock(shard.mutex);
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else if (shard.head == this) {
    shard.head = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
}

std::string RunningStatement::id() const {
  std::string id = database_.empty() ? std::string("lumivale") : database_;
  id += "-transaction-";
  id += std::to_string(number_);
  return id;
}

std::shared_ptr<RunningStatement> register_statement(std::string query, std::string user,
                                                     bool by_api_key, std::string database) {
  auto s = std::make_shared<RunningStatement>(std::move(query), std::move(user), by_api_key,
                                              std::move(database));
  const std::uint64_t number = g_next_number.fetch_add(1, std::memory_order_relaxed);
  Access::number(*s) = number;
  Access::shard(*s) = number % kShards;
  Shard& shard = shards()[number % kShards];
  const std::lock_guard lock(shard.mutex);
  Access::next(*s) = shard.head;
  if (shard.head != nullptr) Access::prev(*shard.head) = s.get();
  shard.head = s.get();
  return s;
}

void set_statement_admin_check(StatementAdminCheck check) {
  g_admin_check.store(check, std::memory_order_release);
}

std::vector<RunningStatementRow> visible_running_statements() {
  std::vector<std::pair<std::uint64_t, RunningStatementRow>> found;
  const std::int64_t now = platform::monotonic_ns();
  for_each_visible([&](RunningStatement& s) {
    found.emplace_back(Access::number(s), Access::row(s, now));
    return false;
  });
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RunningStatementRow> rows;
  rows.reserve(found.size());
  for (auto& [number, row] : found) rows.push_back(std::move(row));
  return rows;
}

TerminateOutcome terminate_running_statement(std::string_view id) {
  TerminateOutcome outcome{std::string(id), "", "Transaction not found."};
  for_each_visible([&](RunningStatement& s) {
    if (s.id() != id) return false;
    Access::flag(s).store(true, std::memory_order_relaxed);
    outcome.user = Access::user(s);
    outcome.message = "Transaction terminated.";
    return true;
  });
  return outcome;
}

}  // namespace lumivale::cypher::eval
