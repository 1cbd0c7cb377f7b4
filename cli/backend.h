// The shell's one view of a database: the backend interface that every mode of the shell talks
// through, the record one statement produces, the query parameters and the output form. A backend
// is used from one thread, one operation at a time; every failure is one plain error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"
#include "server/packstream/value.h"

namespace lumivale::cli {

using cypher::CypherValue;
using server::packstream::PackStreamValue;
using ParameterMap = cypher::eval::ParameterMap;

// How results are printed.
class OutputFormat {
 public:
  enum Kind : std::uint8_t { Table = 0, Json = 1, Csv = 2 };

  constexpr OutputFormat(Kind kind = Table) : kind_(kind) {}  // NOLINT: a format is its kind
  constexpr operator Kind() const { return kind_; }           // NOLINT

  // The whole text lower-cased (full Unicode mapping), then exactly "table", "json" or "csv";
  // anything else, blanks around a name included, gives none.
  static std::optional<OutputFormat> parse(std::string_view text);
  // "Table", "Json" or "Csv", as the format is shown to the user.
  std::string_view name() const;

 private:
  Kind kind_;
};

// The outcome of one successful statement; owned by the caller.
struct ShellQueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<CypherValue>> rows;
  // Summary entries in the backend's order (update counters, each an integer, and whatever a
  // server reports).
  std::vector<std::pair<std::string, PackStreamValue>> summary;
  // The database the statement ran in, when a server names it.
  std::optional<std::string> database;
  // The plan description of EXPLAIN and PROFILE.
  std::optional<CypherValue> plan;
};

// A value, or the plain error text of a failed operation.
template <class T>
class BackendResult {
 public:
  BackendResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  static BackendResult failure(std::string text) {
    return BackendResult(std::in_place_index<1>, std::move(text));
  }
  bool ok() const { return data_.index() == 0; }
  // Require ok().
  T& value() { return std::get<0>(data_); }
  const T& value() const { return std::get<0>(data_); }
  // Requires !ok().
  const std::string& error() const { return std::get<1>(data_); }

 private:
  template <std::size_t I>
  BackendResult(std::in_place_index_t<I> index, auto&& arg)
      : data_(index, std::forward<decltype(arg)>(arg)) {}
  std::variant<T, std::string> data_;
};

using BackendStatus = BackendResult<std::monostate>;
inline BackendStatus backend_ok() { return BackendStatus(std::monostate{}); }

struct GraphCounts {
  std::int64_t nodes = 0;
  std::int64_t relationships = 0;
};

// A database the shell works on: a server over Bolt, or a file opened in this process. Nothing is
// called after close(); no operation ends the program.
class ShellBackend {
 public:
  virtual ~ShellBackend() = default;

  // Runs one statement (trimmed, without its ";") with the parameters.
  virtual BackendResult<ShellQueryResult> run(std::string_view statement,
                                              const ParameterMap& parameters) = 0;
  virtual BackendStatus begin() = 0;
  virtual BackendStatus commit() = 0;
  virtual BackendStatus rollback() = 0;
  // Called once, when the shell is done with the backend; never fails.
  virtual void close() = 0;
  virtual BackendStatus use_database(std::string_view name) = 0;
  virtual std::optional<std::string> current_database() const = 0;
  // What the shell is connected to, for the banner.
  virtual std::string describe_target() const = 0;
  // Label, relationship-type and property-key names for completion; what cannot be read is left
  // out.
  virtual std::vector<std::string> schema_names() = 0;
  // Node and relationship counts; a count that cannot be read is 0.
  virtual GraphCounts graph_counts() = 0;
  // Asks the statement running now to stop; callable from any thread (a signal's). The
  // statement then fails, and the backend serves the next one. Does nothing between statements.
  virtual void cancel() {}
  // True when the last operation lost the backend's connection and none serves now.
  virtual bool connection_lost() const { return false; }
};

}  // namespace lumivale::cli
