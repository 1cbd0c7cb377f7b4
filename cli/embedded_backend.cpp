#include "cli/embedded_backend.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "cli/runner.h"
#include "cli/util/graph_counts.h"
#include "core/graph/graph_error.h"
#include "core/graph/schema_summary.h"
#include "core/storage/database.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "libraries/register_libraries.h"
#include "cypher/session/session.h"
#include "server/registry/classify.h"

namespace lumivale::cli {
namespace {

using Result = BackendResult<ShellQueryResult>;

// The text of whatever a statement threw: the engine's and the store's errors print as they are.
std::string error_text(const std::exception& e) { return e.what(); }
constexpr const char* kUnknownError = "unknown error";

}  // namespace

EmbeddedBackend::EmbeddedBackend(std::unique_ptr<core::Database> database, std::string path)
    : database_(std::move(database)), path_(std::move(path)) {
  // The procedure families above the engine (apoc.*, algorithms), as the server has them.
  libraries::register_libraries();
}

EmbeddedBackend::~EmbeddedBackend() = default;

Result EmbeddedBackend::run(std::string_view statement, const ParameterMap& parameters) {
  // A cancel that came after the last statement had ended is not this one's.
  cancelled_->store(false);
  // The statement's context takes the cancel flag from this one, as a server's statement does
  // from its connection.
  cypher::eval::QueryContext outer;
  outer.cancelled = cancelled_;
  const cypher::eval::QueryContextGuard guard(outer);
  if (server::registry::is_write_query(statement)) return run_writing(statement, parameters);
  std::optional<cypher::executor::QueryResult> result;
  try {
    // The reader slot is freed when `tx` ends, whatever happens.
    core::ReadTx tx = database_->shared().begin_read();
    const cypher::session::CachedPreparedQuery prepared =
        cypher::session::prepare_cached(tx, statement, parameters);
    // The text test missed a write (a writing procedure under a name without a write word): the
    // plan decides, as it does on the server.
    if (prepared.query->kind == cypher::executor::QueryKind::Read) {
      result = cypher::session::execute_prepared(tx, prepared.query, parameters);
    }
  } catch (const std::exception& e) {
    return Result::failure(error_text(e));
  } catch (...) {
    return Result::failure(kUnknownError);
  }
  if (!result) return run_writing(statement, parameters);
  return embedded_result_from_engine(std::move(*result));
}

Result EmbeddedBackend::run_writing(std::string_view statement, const ParameterMap& parameters) {
  std::optional<cypher::executor::QueryResult> result;
  try {
    // A transaction that is not committed is rolled back when it ends.
    core::WriteTx tx = database_->shared().begin_write();
    result = cypher::session::execute_query(tx, statement, parameters);
    tx.commit();
  } catch (const std::exception& e) {
    return Result::failure(error_text(e));
  } catch (...) {
    return Result::failure(kUnknownError);
  }
  try {
    database_->checkpoint();
  } catch (const std::exception& e) {
    return Result::failure(error_text(e));
  } catch (...) {
    return Result::failure(kUnknownError);
  }
  return embedded_result_from_engine(std::move(*result));
}

BackendStatus EmbeddedBackend::begin() {
  return BackendStatus::failure(
      "Explicit transactions not supported in embedded mode (each query auto-commits)");
}

BackendStatus EmbeddedBackend::commit() { return BackendStatus::failure("No active transaction"); }

BackendStatus EmbeddedBackend::rollback() {
  return BackendStatus::failure("No active transaction");
}

BackendStatus EmbeddedBackend::use_database(std::string_view) {
  return BackendStatus::failure("Database switching is not supported in embedded mode");
}

std::string EmbeddedBackend::describe_target() const { return "embedded: " + path_; }

std::vector<std::string> EmbeddedBackend::schema_names() {
  // From the store's schema summary: labels and types from their member sets, keys from the first
  // records that carry them, instead of a visit of every record.
  core::SchemaOverview overview = database_->shared().schema_overview();
  std::vector<std::string> names = std::move(overview.labels);
  names.insert(names.end(), std::make_move_iterator(overview.relationship_types.begin()),
               std::make_move_iterator(overview.relationship_types.end()));
  for (auto& [key, kind] : overview.property_keys) names.push_back(std::move(key));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

GraphCounts EmbeddedBackend::graph_counts() { return fetch_graph_counts(*this); }

}  // namespace lumivale::cli
