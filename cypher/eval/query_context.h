// The state of one running statement: its parameters, deadline, statistics, pattern mode, user and
// clock. A context is owned by the statement (or its open result stream) and installed on whichever
// thread runs it by a QueryContextGuard, so a stream resumed on another thread never sees another
// session's state. Parallel workers install a copy.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/eval/running_statements.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"

namespace lumivale::cypher::ast {
struct Statement;
struct EvalHint;
}  // namespace lumivale::cypher::ast

namespace lumivale::cypher::eval {

// What the statement's rows point to outside the store (property_access.cpp, virtual_nodes.cpp).
struct CsvRowContext;
struct VirtualNodeTable;
class RunTables;

// Parameter name (without "$", exact bytes) to value.
using ParameterMap = std::unordered_map<std::string, CypherValue, frame::NameHash, std::equal_to<>>;

// The parameter values a context has found by name, each at a place its expressions remember (an
// expression's hint names the context's identity and the place), so a statement looks each
// parameter up by name once rather than once per row. A copy (a worker's) starts afresh, and so
// does a context whose parameters change (forget()); a move takes the places along.
class FoundParameters {
 public:
  FoundParameters() noexcept : identity_(next_identity()) {}
  FoundParameters(const FoundParameters&) noexcept : identity_(next_identity()) {}
  FoundParameters& operator=(const FoundParameters& other) noexcept {
    if (this != &other) forget();
    return *this;
  }
  FoundParameters(FoundParameters&& other) noexcept
      : values_(std::move(other.values_)), identity_(other.identity_) {
    other.forget();
  }
  FoundParameters& operator=(FoundParameters&& other) noexcept {
    if (this != &other) {
      values_ = std::move(other.values_);
      identity_ = other.identity_;
      other.forget();
    }
    return *this;
  }
  ~FoundParameters() = default;

  void forget() noexcept {
    values_.clear();
    identity_ = next_identity();
  }
  // The value remembered by `hint` when the hint is this context's; nullptr otherwise.
  const CypherValue* remembered(std::uint64_t hint) const {
    if ((hint >> kPlaceBits) != identity_) return nullptr;
    const std::uint64_t place = hint & kPlaceMask;
    return place < values_.size() ? values_[place] : nullptr;
  }
  // The hint word for a value found by name; none when no more places are kept.
  std::optional<std::uint64_t> remember(const CypherValue* value);

 private:
  static constexpr unsigned kPlaceBits = 16;
  static constexpr std::uint64_t kPlaceMask = (std::uint64_t{1} << kPlaceBits) - 1;
  static std::uint64_t next_identity() noexcept;

  std::vector<const CypherValue*> values_;
  std::uint64_t identity_;
};

// What a statement changed, in the order summaries list them.
struct QueryStatistics {
  std::uint64_t nodes_created = 0;
  std::uint64_t nodes_deleted = 0;
  std::uint64_t relationships_created = 0;
  std::uint64_t relationships_deleted = 0;
  std::uint64_t properties_set = 0;
  std::uint64_t labels_added = 0;
  std::uint64_t labels_removed = 0;
  std::uint64_t indexes_added = 0;
  std::uint64_t indexes_removed = 0;
  std::uint64_t constraints_added = 0;
  std::uint64_t constraints_removed = 0;
  friend bool operator==(const QueryStatistics&, const QueryStatistics&) = default;
};

// The counters under the names front ends report them by, in this order.
inline std::array<std::pair<const char*, std::uint64_t>, 11> named_counters(
    const QueryStatistics& s) {
  return {{{"nodes_created", s.nodes_created},
           {"nodes_deleted", s.nodes_deleted},
           {"relationships_created", s.relationships_created},
           {"relationships_deleted", s.relationships_deleted},
           {"properties_set", s.properties_set},
           {"labels_added", s.labels_added},
           {"labels_removed", s.labels_removed},
           {"indexes_added", s.indexes_added},
           {"indexes_removed", s.indexes_removed},
           {"constraints_added", s.constraints_added},
           {"constraints_removed", s.constraints_removed}}};
}

// Relationship uniqueness of variable-length paths. A statement whose patterns name no mode (or
// TRAIL) leaves the mode of the context it runs in unchanged.
enum class PatternMode : std::uint8_t { Trail = 0, Walk = 1, Acyclic = 2 };

struct QueryContext {
  ParameterMap parameters;
  // The caller's map, read in place while `parameters` is empty: a statement run to completion
  // within the caller's call reads the caller's parameters without copying them. The map must
  // outlive every use of the context (and of its workers' copies).
  const ParameterMap* borrowed_parameters = nullptr;
  // Monotonic nanoseconds (platform::monotonic_ns); absent means no time-out. A deadline equal to
  // the clock's reading has passed.
  std::optional<std::int64_t> deadline_ns;
  QueryStatistics statistics;
  // Set from the statement's patterns when they name WALK or ACYCLIC; the guard that installs
  // this context puts the previous context, and so its mode, back whatever the outcome.
  PatternMode pattern_mode = PatternMode::Trail;
  std::string session_user;
  // The caller holds the server's API key (shown as `session_user`, with the key's rights). Kept
  // with the user so that workers, nested statements and a stream's later pulls check the same
  // caller the statement started for.
  bool by_api_key = false;
  // The count of owner releases (cypher/session/owner_releases.h) when the statement began, or its
  // outermost statement did: what the statement keeps for its caller is refused if the caller was
  // dropped since, however late in the statement it is kept. None: a context made by hand (a
  // tool, a test), judged from the mark when the keeping procedure starts.
  std::optional<std::uint64_t> owner_mark;
  // The database the statement runs on, as its front end names it; empty in-process. The graph
  // catalog keeps one list per database by this name.
  std::string database;
  // The statement's instant for the statement-time clock functions, fixed on first use.
  std::optional<std::int64_t> statement_clock_ns;
  // Off: every aggregation takes the general route over drained rows and every pattern predicate
  // runs its planned body (route comparisons).
  bool aggregation_shortcuts = true;
  // Off: statements compiled under this context run as planned, without the rewrite passes
  // (result comparisons against the optimizer).
  bool optimize = true;
  // What the statement holds; a worker's copy counts into its owner's.
  std::shared_ptr<StatementMemory> memory = std::make_shared<StatementMemory>();
  // Set by another thread once nobody waits for the statement any more (its client went away):
  // the deadline checks then end it. Shared with the contexts of its workers, triggers and nested
  // statements; none for a statement nobody can cancel.
  std::shared_ptr<const std::atomic<bool>> cancelled;
  // The statement's entry in the list of running statements (TERMINATE TRANSACTION sets its
  // flag, which the deadline checks read); shared like `cancelled`, none for an unlisted one.
  std::shared_ptr<RunningStatement> running;
  // A parallel worker's copy: its rows may outlive it, so they never read its parameters in
  // place.
  bool worker = false;
  // The parameters found so far; whoever replaces `parameters` or `borrowed_parameters` while the
  // context runs forgets them.
  FoundParameters found_parameters;
  // The LOAD CSV rows' sources and numbers, and the virtual nodes the statement's procedures
  // handed out: made on first use and kept with the statement rather than the thread, since its
  // rows may be handed out by later pulls on other threads. Shared with its workers' copies.
  std::shared_ptr<CsvRowContext> csv_rows;
  std::shared_ptr<VirtualNodeTable> virtual_nodes;
  // The tables the chunks of one parallel run share (run_tables.h): set for each run's shared
  // context and handed to its chunks only, never to a nested statement or a worker_copy.
  std::shared_ptr<RunTables> run_tables;

  // A context for a parallel worker: parameters, deadline, mode, user (and whether by the key),
  // clock, memory counter, cancel flag, running entry, CSV rows and virtual nodes copied
  // (borrowed parameters stay borrowed); fresh statistics (the owner adds the worker's counts
  // after joining it).
  QueryContext worker_copy() const;

  // The statement's parameters: its own map, else the borrowed one, else none.
  const ParameterMap* parameter_map() const {
    if (!parameters.empty() || borrowed_parameters == nullptr) return &parameters;
    return borrowed_parameters;
  }
};

// The context installed on this thread, or nullptr.
QueryContext* current_query_context();

// This thread's own table of the kind a statement keeps in a member (used outside any
// statement).
template <class T>
T& thread_table() {
  thread_local T own;
  return own;
}

// The installed statement's table `member` (CSV rows, virtual nodes), made on first use when
// `make`, else null while it has none; this thread's own outside any statement. `T` must be
// complete where this is called.
template <class T>
T* statement_table(std::shared_ptr<T> QueryContext::*member, bool make) {
  QueryContext* statement = current_query_context();
  if (statement == nullptr) return &thread_table<T>();
  std::shared_ptr<T>& table = statement->*member;
  if (!table && make) table = std::make_shared<T>();
  return table.get();
}

// Installs a context on this thread for its lifetime and restores the previous one after.
// The context must outlive the guard.
class QueryContextGuard {
 public:
  explicit QueryContextGuard(QueryContext& context);
  ~QueryContextGuard();
  QueryContextGuard(const QueryContextGuard&) = delete;
  QueryContextGuard& operator=(const QueryContextGuard&) = delete;

 private:
  QueryContext* previous_;
  const std::optional<std::int64_t>* previous_deadline_;
};

// The installed context's deadline, none without a context or deadline.
std::optional<std::int64_t> query_deadline_ns();

// The installed context's statistics, nullptr without a context. Write operators add to them.
QueryStatistics* query_statistics();

// Ends a statement on this thread: the installed context's parameters are dropped, the regex
// cache is emptied when it holds more than 256 entries, the LOAD CSV row context, the
// statement caches and the kept virtual nodes are cleared.
// Statistics, pattern mode, deadline, clock and user stay.
void reset_query_thread_state();

// Empties this thread's per-statement caches (the subquery runner's identity map): at the start
// of every plan run, nested runs included, and at statement end (reset_query_thread_state).
void clear_statement_caches();

// Gives the RETURN of every single query without a LIMIT the LIMIT k, k the smallest count of an
// ANY k path selector among the statement's MATCH patterns; an existing LIMIT stays. Statements
// other than queries, and queries without such a selector, are left alone.
void apply_path_selector_limit(ast::Statement& statement);

// The mode the statement's MATCH patterns name: ACYCLIC wherever one names it, else WALK wherever
// one names it, else TRAIL (also for statements other than queries).
PatternMode statement_path_mode(const ast::Statement& statement);

// The node ids a parallel pipeline placed for the next scan on this thread. A list serves exactly
// one scan: taking it leaves the slot empty.
void place_seed_ids(std::vector<std::uint64_t> ids);
std::optional<std::vector<std::uint64_t>> take_seed_ids();

// The installed parameter's value, borrowed; nullptr when absent or when no context is installed
// (which reads as an empty map).
const CypherValue* find_query_parameter(std::string_view name);
// The same for an expression that keeps `hint`: the name is looked up once per statement, after
// which the hint leads to the value.
const CypherValue* find_query_parameter(std::string_view name, const ast::EvalHint& hint);

// A deep copy of the installed parameter's value, none when absent.
std::optional<CypherValue> lookup_query_parameter(std::string_view name);

}  // namespace lumivale::cypher::eval
