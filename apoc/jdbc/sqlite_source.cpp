#include "apoc/jdbc/sqlite_source.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "cypher/csv/csv_reader.h"
#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "platform/clock.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherError;
using cypher::CypherValue;

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Virtual machine steps between two looks at the deadline.
constexpr int kProgressSteps = 1000;
constexpr std::size_t kRowsBetweenChecks = 4096;

[[noreturn]] void fail(std::string message) {
  throw CypherError::runtime("apoc.load.jdbc: " + std::move(message));
}

std::string valid_text(const unsigned char* bytes, int size) {
  if (bytes == nullptr || size <= 0) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  if (cypher::csv::is_valid_utf8(text)) return std::string(text);
  return cypher::csv::replace_invalid_utf8(text);
}

// The database and statement of one call, released on every path.
class SqliteCall {
 public:
  ~SqliteCall() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }

  void open(const std::string& name, std::string_view shown) {
    const int rc = sqlite3_open_v2(name.c_str(), &db_,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      fail(std::move(message) + ": " + std::string(shown));
    }
    sqlite3_extended_result_codes(db_, 1);
    int busy = kBusyTimeoutMs;
    if (deadline_) {
      const std::int64_t left_ms = (*deadline_ - platform::monotonic_ns()) / 1'000'000;
      busy = static_cast<int>(std::clamp<std::int64_t>(left_ms, 0, kBusyTimeoutMs));
    }
    sqlite3_busy_timeout(db_, busy);
    sqlite3_progress_handler(db_, kProgressSteps, &SqliteCall::on_progress, this);
  }

  void prepare(std::string_view sql) {
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_,
                                      nullptr);
    rethrow_interrupt();
    if (rc != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db_);
      const int offset = sqlite3_error_offset(db_);
      if (offset >= 0) {
        message += " in " + std::string(sql) + " at offset " + std::to_string(offset);
      }
      fail(std::move(message));
    }
  }

  std::vector<CypherValue> rows() {
    std::vector<CypherValue> out;
    // Only comments or blanks: nothing to run.
    if (statement_ == nullptr) return out;
    const int parameters = sqlite3_bind_parameter_count(statement_);
    if (parameters != 0) {
      fail("Wrong number of parameters passed to query. Got 0, needed " +
           std::to_string(parameters));
    }
    const int columns = sqlite3_column_count(statement_);
    std::vector<std::string> names(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(statement_, c);
      if (name == nullptr) fail(sqlite3_errmsg(db_));
      names[static_cast<std::size_t>(c)] = valid_text(
          reinterpret_cast<const unsigned char*>(name), static_cast<int>(std::strlen(name)));
    }
    // The column that fills each key (the last of its name), in key order, so every row's map is
    // built by appending.
    std::map<std::string_view, int> winners;
    for (int c = 0; c < columns; ++c) winners[names[static_cast<std::size_t>(c)]] = c;
    std::vector<std::pair<std::string, int>> keys;
    keys.reserve(winners.size());
    for (const auto& [name, column] : winners) keys.emplace_back(std::string(name), column);
    while (true) {
      const int rc = sqlite3_step(statement_);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        rethrow_interrupt();
        fail(sqlite3_errmsg(db_));
      }
      CypherValue::Map row;
      for (const auto& [name, column] : keys) row.emplace_hint(row.end(), name, cell(column));
      out.push_back(CypherValue::map(std::move(row)));
      if (out.size() % kRowsBetweenChecks == 0) cypher::eval::check_query_limits();
    }
    sqlite3_reset(statement_);
    return out;
  }

 private:
  CypherValue cell(int c) {
    switch (sqlite3_column_type(statement_, c)) {
      case SQLITE_INTEGER:
        return CypherValue::integer(sqlite3_column_int64(statement_, c));
      case SQLITE_FLOAT:
        return CypherValue::floating(sqlite3_column_double(statement_, c));
      case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(statement_, c);
        return CypherValue::string(valid_text(text, sqlite3_column_bytes(statement_, c)));
      }
      case SQLITE_BLOB: {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, c));
        const int size = sqlite3_column_bytes(statement_, c);
        if (data == nullptr || size <= 0) return CypherValue::bytes({});
        return CypherValue::bytes(CypherValue::Bytes(data, data + size));
      }
      default:
        return CypherValue::null();
    }
  }

  // Called by SQLite between steps of its machine: a non-zero answer interrupts the statement.
  static int on_progress(void* self) {
    auto* call = static_cast<SqliteCall*>(self);
    try {
      cypher::eval::check_deadline();
    } catch (...) {
      call->interrupted_ = std::current_exception();
      return 1;
    }
    return 0;
  }

  void rethrow_interrupt() {
    if (interrupted_) std::rethrow_exception(interrupted_);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  std::optional<std::int64_t> deadline_ = cypher::eval::query_deadline_ns();
  std::exception_ptr interrupted_;
};

// The name SQLite opens: as written, unless the policy confines files, in which case the file must
// lie inside the import directory and SQLite gets its resolved path (never a URI).
std::string file_to_open(std::string_view file) {
  if (file.empty()) return {};
  const cypher::csv::ExternalAccessPolicy policy = cypher::csv::external_access_policy();
  if (!policy.import_directory && policy.allow_file_urls) return std::string(file);
  return cypher::csv::resolve_local_file(file, "apoc.load.jdbc").string();
}

}  // namespace

std::vector<CypherValue> load_sqlite_rows(std::string_view file, std::string_view sql) {
  if (file.find('\0') != std::string_view::npos) {
    throw CypherError::semantic("apoc.load.jdbc: file name contains a NUL character");
  }
  cypher::eval::check_deadline();
  SqliteCall call;
  call.open(file_to_open(file), file);
  call.prepare(sql);
  return call.rows();
}

}  // namespace lumivale::apoc::jdbc
