#include "apoc/jdbc/postgres_source.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apoc/jdbc/postgres_values.h"
#include "cypher/csv/csv_reader.h"
#include "cypher/csv/external_access.h"
#include "cypher/csv/outgoing_address.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/url_secrets.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::mask_url_passwords;

namespace {

constexpr std::size_t kRowsBetweenChecks = 4096;
// The longest single wait, so a cancelled statement is noticed soon.
constexpr std::int64_t kWaitSliceMs = 100;
constexpr std::int64_t kDefaultConnectTimeoutS = 10;
constexpr std::int64_t kLongestConnectTimeoutS = 365LL * 24 * 3600;

[[noreturn]] void fail(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  throw CypherError::runtime("apoc.load.jdbc: " + std::move(message));
}

bool is_socket_path(std::string_view host) {
  return host.empty() || host.front() == '/' || host.front() == '@';
}

[[noreturn]] void refuse_local_hosts() {
  throw CypherError::semantic("apoc.load.jdbc: only TCP hosts are supported");
}

std::vector<std::string> split_hosts(std::string_view list) {
  std::vector<std::string> hosts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    hosts.emplace_back(list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return hosts;
    start = comma + 1;
  }
}

// Every host of a comma-separated list must be a network one.
void check_hosts(std::string_view list) {
  for (const std::string& host : split_hosts(list)) {
    if (is_socket_path(host)) refuse_local_hosts();
  }
}

// The addresses libpq is to connect to, one per host of the list, each resolved here and passed
// by the outgoing-address rule; libpq then connects to exactly these ("hostaddr"), so no second
// lookup of a name can lead elsewhere.
std::string checked_addresses(std::string_view list) {
  std::string out;
  for (const std::string& host : split_hosts(list)) {
    auto checked = cypher::csv::checked_outgoing_host(host);
    if (auto* refusal = std::get_if<cypher::csv::OutgoingRefusal>(&checked)) {
      // A name is shown with the address it led to.
      const bool named =
          !refusal->text.starts_with(host + " ") && !refusal->text.starts_with("cannot resolve ");
      throw CypherError::runtime("apoc.load.jdbc: " + (named ? host + ": " : std::string()) +
                                 refusal->text);
    }
    if (!out.empty()) out += ',';
    out += cypher::csv::address_text(std::get<platform::IpAddress>(checked));
  }
  return out;
}

// The connection keywords a loader may give. Every other one either names a file on this machine
// (passfile, service, the certificate and key files) or a second place to connect to (hostaddr,
// which would send the password stored for one host to another), and is refused.
constexpr std::string_view kAllowedKeywords[] = {
    "host",
    "port",
    "dbname",
    "user",
    "password",
    "connect_timeout",
    "client_encoding",
    "options",
    "application_name",
    "fallback_application_name",
    "keepalives",
    "keepalives_idle",
    "keepalives_interval",
    "keepalives_count",
    "tcp_user_timeout",
    "sslmode",
    "sslcompression",
    "sslsni",
    "ssl_min_protocol_version",
    "ssl_max_protocol_version",
    "gssencmode",
    "channel_binding",
    "require_auth",
    "target_session_attrs",
    "load_balance_hosts",
};

void check_keyword(std::string_view key) {
  for (std::string_view allowed : kAllowedKeywords) {
    if (key == allowed) return;
  }
  throw CypherError::semantic("apoc.load.jdbc: jdbc option `" + std::string(key) +
                              "` is not allowed");
}

struct ConnInfoDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
struct ConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The settings of the connection: the URI's, each host checked, with a connect time-out and the
// UTF-8 client encoding unless the URI gives its own.
struct Settings {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::int64_t connect_timeout_s = kDefaultConnectTimeoutS;

  void add(std::string key, std::string value) {
    keys.push_back(std::move(key));
    values.push_back(std::move(value));
  }
};

Settings parse_settings(const std::string& uri) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, ConnInfoDeleter> options(PQconninfoParse(uri.c_str(), &error));
  if (!options) {
    std::string message = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    // The parser's texts quote the token it could not read, which may be the password.
    fail(mask_url_passwords(message, uri));
  }
  Settings settings;
  bool any_host = false;
  std::optional<std::string> hosts;
  bool timeout_given = false;
  bool encoding_given = false;
  // Refused before any setting is looked at, so no other check can speak first.
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr) check_keyword(option->keyword);
  }
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view key = option->keyword;
    const std::string_view value = option->val;
    if (key == "host") {
      check_hosts(value);
      any_host = true;
      hosts = std::string(value);
    } else if (key == "connect_timeout") {
      timeout_given = true;
      // libpq's reading: a whole number of seconds, 0 for none, below 2 taken as 2.
      std::int64_t seconds = 0;
      try {
        seconds = std::stoll(std::string(value));
      } catch (const std::exception&) {
        fail("invalid integer value \"" + std::string(value) +
             "\" for connection option "
             "\"connect_timeout\"");
      }
      // Capped at a year, far past any deadline, so the time sum cannot overflow.
      settings.connect_timeout_s =
          seconds <= 0 ? 0 : std::clamp<std::int64_t>(seconds, 2, kLongestConnectTimeoutS);
    } else if (key == "client_encoding") {
      encoding_given = true;
    }
    settings.add(std::string(key), std::string(value));
  }
  // Without a host libpq goes to the local socket, where the server's own OS identity may log in.
  if (!any_host) refuse_local_hosts();
  if (!cypher::csv::external_access_policy().allow_outgoing_to_private) {
    settings.add("hostaddr", checked_addresses(*hosts));
  }
  if (!timeout_given) settings.add("connect_timeout", std::to_string(kDefaultConnectTimeoutS));
  if (!encoding_given) settings.add("client_encoding", "UTF8");
  return settings;
}

std::string server_error_text(const PGresult* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (severity != nullptr && primary != nullptr) return std::string(severity) + ": " + primary;
  return PQresultErrorMessage(result);
}

// One connection for one call, driven without blocking so every wait ends at the deadline.
class PostgresCall {
 public:
  explicit PostgresCall(const Settings& settings) : settings_(settings) {}

  void connect() {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (std::size_t i = 0; i < settings_.keys.size(); ++i) {
      keys.push_back(settings_.keys[i].c_str());
      values.push_back(settings_.values[i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_.reset(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!conn_) fail("out of memory");
    if (PQstatus(conn_.get()) == CONNECTION_BAD) fail(PQerrorMessage(conn_.get()));
    std::optional<std::int64_t> connect_deadline;
    if (settings_.connect_timeout_s > 0) {
      connect_deadline = platform::monotonic_ns() + settings_.connect_timeout_s * 1'000'000'000;
    }
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (true) {
      if (state == PGRES_POLLING_OK) break;
      if (state == PGRES_POLLING_FAILED) fail(PQerrorMessage(conn_.get()));
      const bool reading = state == PGRES_POLLING_READING;
      if (!wait(reading, !reading, connect_deadline)) fail("timeout expired");
      state = PQconnectPoll(conn_.get());
    }
    if (PQsetnonblocking(conn_.get(), 1) != 0) fail(PQerrorMessage(conn_.get()));
  }

  // Every result of `sql`, sent once through the extended exchange, in text form: every type has
  // one, so a type without a reader here still arrives as what the server shows for it.
  Result run(const char* sql) {
    if (PQsendQueryParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
      fail(PQerrorMessage(conn_.get()));
    }
    querying_ = true;
    while (true) {
      const int flushed = PQflush(conn_.get());
      if (flushed == 0) break;
      if (flushed < 0) fail(PQerrorMessage(conn_.get()));
      wait(true, true, std::nullopt);
      if (PQconsumeInput(conn_.get()) == 0) fail(PQerrorMessage(conn_.get()));
    }
    Result rows;
    std::optional<std::string> error;
    while (true) {
      while (PQisBusy(conn_.get()) != 0) {
        wait(true, false, std::nullopt);
        if (PQconsumeInput(conn_.get()) == 0) fail(PQerrorMessage(conn_.get()));
      }
      Result result(PQgetResult(conn_.get()));
      if (!result) break;
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_TUPLES_OK) {
        rows = std::move(result);
      } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY && !error) {
        error = server_error_text(result.get());
      }
    }
    querying_ = false;
    if (error) fail(std::move(*error));
    return rows;
  }

  // The session settings the cell readers need, set only where the session differs: a startup
  // "options" value would be refused by connection poolers, which do pass these statements on.
  void set_output_form() {
    const char* date_style = PQparameterStatus(conn_.get(), "DateStyle");
    if (date_style == nullptr || !std::string_view(date_style).starts_with("ISO")) {
      run("SET DateStyle TO ISO");
    }
    // Before version 12 floats are written with 15 digits unless asked for more.
    if (PQserverVersion(conn_.get()) < 120000) run("SET extra_float_digits TO 3");
  }

  ~PostgresCall() {
    // A statement still running on the server is cancelled, so it does not go on alone.
    if (querying_ && conn_) {
      if (PGcancel* cancel = PQgetCancel(conn_.get())) {
        char ignored[256];
        PQcancel(cancel, ignored, sizeof ignored);
        PQfreeCancel(cancel);
      }
    }
  }

 private:
  // Waits for the socket; false when `limit` passed first. The statement's deadline (and its
  // cancellation) throws the engine's own error.
  bool wait(bool readable, bool writable, std::optional<std::int64_t> limit) {
    while (true) {
      cypher::eval::check_deadline();
      const std::int64_t now = platform::monotonic_ns();
      if (limit && now >= *limit) return false;
      std::int64_t slice = kWaitSliceMs;
      const auto shorten = [&](std::int64_t until) {
        slice = std::min(slice, std::max<std::int64_t>((until - now + 999'999) / 1'000'000, 0));
      };
      if (deadline_) shorten(*deadline_);
      if (limit) shorten(*limit);
      const int fd = PQsocket(conn_.get());
      if (fd < 0) fail(PQerrorMessage(conn_.get()));
      if (platform::wait_socket(fd, readable, writable, static_cast<int>(slice))) return true;
    }
  }

  const Settings& settings_;
  std::unique_ptr<PGconn, ConnDeleter> conn_;
  std::optional<std::int64_t> deadline_ = cypher::eval::query_deadline_ns();
  bool querying_ = false;
};

std::string column_name(const PGresult* result, int column) {
  const char* name = PQfname(result, column);
  if (name == nullptr) return {};
  const std::string_view text(name);
  return cypher::csv::is_valid_utf8(text) ? std::string(text)
                                          : cypher::csv::replace_invalid_utf8(text);
}

}  // namespace

std::vector<CypherValue> load_postgres_rows(std::string_view uri, std::string_view sql) {
  const Settings settings = parse_settings(std::string(uri));
  cypher::eval::check_deadline();
  PostgresCall call(settings);
  call.connect();
  call.set_output_form();
  const Result result = call.run(std::string(sql).c_str());
  std::vector<CypherValue> out;
  if (!result) return out;
  const int columns = PQnfields(result.get());
  std::vector<std::string> names(static_cast<std::size_t>(columns));
  std::vector<Oid> types(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    names[static_cast<std::size_t>(c)] = column_name(result.get(), c);
    types[static_cast<std::size_t>(c)] = PQftype(result.get(), c);
  }
  const int rows = PQntuples(result.get());
  out.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    CypherValue::Map row;
    for (int c = 0; c < columns; ++c) {
      const auto column = static_cast<std::size_t>(c);
      if (PQgetisnull(result.get(), r, c) != 0) {
        row.insert_or_assign(names[column], CypherValue::null());
        continue;
      }
      row.insert_or_assign(
          names[column],
          postgres_cell(types[column], std::string_view(PQgetvalue(result.get(), r, c),
                                                        static_cast<std::size_t>(
                                                            PQgetlength(result.get(), r, c)))));
    }
    out.push_back(CypherValue::map(std::move(row)));
    if (out.size() % kRowsBetweenChecks == 0) cypher::eval::check_query_limits();
  }
  return out;
}

}  // namespace lumivale::apoc::jdbc
