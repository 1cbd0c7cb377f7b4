#include "cli/bolt/client.h"

#include <array>
#include <exception>
#include <future>
#include <utility>

#include "cli/bolt/messages.h"
#include "cli/runtime.h"
#include "cli/util/graph_counts.h"
#include "server/bolt/bolt_type.h"

namespace lumivale::cli::bolt {
namespace {

namespace sb = server::bolt;
using PS = PackStreamValue;

// The server names its update counters with hyphens; the display knows them with underscores.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kCounterNames{{
    {"nodes-created", "nodes_created"},
    {"nodes-deleted", "nodes_deleted"},
    {"relationships-created", "relationships_created"},
    {"relationships-deleted", "relationships_deleted"},
    {"properties-set", "properties_set"},
    {"labels-added", "labels_added"},
    {"labels-removed", "labels_removed"},
    {"indexes-added", "indexes_added"},
    {"indexes-removed", "indexes_removed"},
    {"constraints-added", "constraints_added"},
    {"constraints-removed", "constraints_removed"},
}};

cypher::CypherValue convert_or_null(const PS& value) {
  try {
    return sb::from_packstream(value);
  } catch (const std::exception&) {
    return cypher::CypherValue();
  }
}

// Renames the counters and lifts the first plan out of the summary.
void translate_summary(ShellQueryResult& result) {
  for (auto& [key, value] : result.summary) {
    for (const auto& [hyphenated, underscored] : kCounterNames) {
      if (key == hyphenated) {
        key = underscored;
        break;
      }
    }
    if (!result.plan && (key == "profile" || key == "plan")) result.plan = convert_or_null(value);
  }
}

}  // namespace

BoltClient::BoltClient(ShellRuntime& runtime, BoltConnection connection, std::string address,
                       bool tls)
    : runtime_(runtime),
      connection_(std::move(connection)),
      address_(std::move(address)),
      database_(connection_.database),
      tls_(tls) {}

BackendResult<std::unique_ptr<BoltClient>> BoltClient::connect(ShellRuntime& runtime,
                                                               ConnectOptions options) {
  std::string address = options.address;
  const bool tls = options.tls;
  try {
    BoltConnection connection = run_on(runtime, BoltConnection::connect(std::move(options)));
    return std::make_unique<BoltClient>(runtime, std::move(connection), std::move(address), tls);
  } catch (const BoltClientError& e) {
    return BackendResult<std::unique_ptr<BoltClient>>::failure(e.what());
  } catch (const boost::system::system_error& e) {
    return BackendResult<std::unique_ptr<BoltClient>>::failure(std::string("I/O error: ") +
                                                               e.code().message());
  }
}

PackStreamMap BoltClient::extra() const {
  PackStreamMap extra;
  if (connection_.database) extra.emplace_back("db", PS::string(*connection_.database));
  return extra;
}

Task<ShellQueryResult> BoltClient::run_exchange(std::string query, PackStreamMap parameters) {
  BoltStream& stream = *connection_.stream;
  std::exception_ptr failure;
  ShellQueryResult result;
  try {
    // Requests are named locals: g++ 12 destroys some temporaries of a co_await expression twice.
    const ClientRequest run = sb::Run{std::move(query), std::move(parameters), extra()};
    co_await bolt_write_chunks(stream, run);
    PackStreamMap run_metadata = co_await bolt_expect_success(stream, "RUN");
    for (const auto& [key, value] : run_metadata) {
      if (key == "fields" && value.is(server::packstream::PackStreamKind::List)) {
        result.columns = sb::string_items(value.as_list());
        break;
      }
    }
    PackStreamMap pull;
    pull.emplace_back("n", PS::integer(-1));
    const ClientRequest pull_request = sb::Pull{std::move(pull)};
    co_await bolt_write_chunks(stream, pull_request);
    for (;;) {
      // Records that arrived together are taken from the buffer without a suspension each.
      std::optional<BoltResponse> ready = bolt_take_buffered_message(stream);
      if (!ready) {
        BoltResponse read = co_await bolt_read_message(stream);
        ready.emplace(std::move(read));
      }
      BoltResponse& response = *ready;
      if (response.kind == BoltResponse::Kind::Record) {
        std::vector<cypher::CypherValue> row;
        row.reserve(response.values.size());
        for (const PS& field : response.values) row.push_back(convert_or_null(field));
        result.rows.push_back(std::move(row));
        continue;
      }
      if (response.kind == BoltResponse::Kind::Success) {
        for (const auto& [key, value] : response.metadata) {
          if (key == "db" && value.is(server::packstream::PackStreamKind::String)) {
            result.database = value.as_string();
            break;
          }
        }
        result.summary = std::move(response.metadata);
        break;
      }
      if (response.kind == BoltResponse::Kind::Failure) {
        auto [code, message] = failure_code_and_message(response.metadata);
        throw BoltClientError::failure(std::move(code), std::move(message));
      }
      throw BoltClientError::protocol("PULL was IGNORED");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The statement's own error is what counts; the RESET only brings the connection back.
    try {
      const ClientRequest reset = sb::Reset{};
      co_await bolt_write_chunks(stream, reset);
      try {
        PackStreamMap ignored = co_await bolt_expect_success(stream, "RESET");
      } catch (...) {
      }
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  translate_summary(result);
  co_return result;
}

BackendResult<ShellQueryResult> BoltClient::run(std::string_view statement,
                                                const ParameterMap& parameters) {
  PackStreamMap converted;
  converted.reserve(parameters.size());
  try {
    for (const auto& [name, value] : parameters) {
      converted.emplace_back(name, sb::to_packstream(value, 5));
    }
  } catch (const std::exception& e) {
    return BackendResult<ShellQueryResult>::failure(e.what());
  }
  try {
    ShellQueryResult result =
        run_on(runtime_, run_exchange(std::string(statement), std::move(converted)));
    if (!database_ && result.database) {
      database_ = result.database;
      connection_.database = result.database;
    }
    return result;
  } catch (const BoltClientError& e) {
    return BackendResult<ShellQueryResult>::failure(e.what());
  }
}

BackendStatus BoltClient::simple(ClientRequest request, const char* label) {
  BoltStream& stream = *connection_.stream;
  auto exchange = [](BoltStream& s, ClientRequest r, const char* l) -> Task<void> {
    co_await bolt_write_chunks(s, r);
    PackStreamMap answer = co_await bolt_expect_success(s, l);
  };
  try {
    run_on(runtime_, exchange(stream, std::move(request), label));
    return backend_ok();
  } catch (const BoltClientError& e) {
    return BackendStatus::failure(e.what());
  }
}

BackendStatus BoltClient::begin() { return simple(sb::Begin{extra()}, "BEGIN"); }
BackendStatus BoltClient::commit() { return simple(sb::Commit{}, "COMMIT"); }
BackendStatus BoltClient::rollback() { return simple(sb::Rollback{}, "ROLLBACK"); }

void BoltClient::close() {
  auto goodbye = [](BoltStream& s) -> Task<void> {
    try {
      const ClientRequest goodbye = sb::Goodbye{};
      co_await bolt_write_chunks(s, goodbye);
    } catch (...) {
    }
  };
  try {
    run_on(runtime_, goodbye(*connection_.stream));
  } catch (...) {
  }
  connection_.stream->close();
}

BackendStatus BoltClient::use_database(std::string_view name) {
  database_ = std::string(name);
  connection_.database = database_;
  return backend_ok();
}

std::string BoltClient::describe_target() const {
  return (tls_ ? "bolt+s://" : "bolt://") + address_;
}

std::vector<std::string> BoltClient::schema_names() { return fetch_schema_names(*this); }

GraphCounts BoltClient::graph_counts() { return fetch_graph_counts(*this); }

}  // namespace lumivale::cli::bolt
