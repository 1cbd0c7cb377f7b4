// The reserved words of GQL. A plain identifier spelled like one of them (in any ASCII case) is
// always a keyword token; the parser decides where a keyword may still serve as a name.
#include <array>
#include <cstdint>
#include <string_view>

#include "gql/gql_lexer/token.h"

namespace lumivale::gql {
namespace {

// Searched in this order among the entries of the identifier's byte length.
constexpr std::string_view kWords[] = {
    "alter", "create", "drop", "graph", "index", "rename", "schema", "table", "tabular", "use",
    "delete", "detach", "insert", "merge", "remove", "set", "all", "any", "as", "by", "exists", "filter",
    "for", "from", "group", "having", "in", "limit", "match", "offset", "optional", "order", "skip",
    "union", "unwind", "where", "with", "yield", "acyclic", "any_shortest", "different", "elements",
    "groups", "relationships", "repeatable", "shortest", "trail", "walk", "edge", "edges", "node",
    "nodes", "path", "paths", "relationship", "asc", "ascending", "desc", "descending", "distinct",
    "and", "is", "not", "null", "or", "unknown", "xor", "array", "bool", "boolean", "cast",
    "current_date", "current_time", "current_timestamp", "date", "datetime", "duration", "float",
    "int", "integer", "labeled", "list", "local", "local_datetime", "local_timestamp", "local_time",
    "map", "normalized", "number", "of", "record", "signed", "string", "time", "type", "typed",
    "varchar", "vertex", "zoned", "zoned_datetime", "zoned_time", "abort", "begin", "close", "commit",
    "current", "only", "open", "read", "rollback", "session", "start", "transaction", "write",
    "current_graph", "current_schema", "session_user", "case", "do", "else", "elseif", "end", "if",
    "let", "next", "nothing", "raise", "return", "then", "throw", "to", "until", "when", "while",
    "constraint", "key", "require", "required", "unique", "between", "call", "copy", "default",
    "false", "finish", "function", "like", "no", "on", "primary", "true", "value", "values", "void",
};

constexpr std::size_t kLongest = 20;

// Per byte length, the table indexes of the words of that length, in table order.
struct ByLength {
  std::array<std::array<std::uint8_t, 40>, kLongest + 1> index{};
  std::array<std::uint8_t, kLongest + 1> count{};
};

constexpr ByLength make_by_length() {
  ByLength by{};
  for (std::size_t i = 0; i < std::size(kWords); ++i) {
    std::size_t n = kWords[i].size();
    by.index[n][by.count[n]++] = static_cast<std::uint8_t>(i);
  }
  return by;
}

constexpr ByLength kByLength = make_by_length();

constexpr char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::optional<std::string_view> find_keyword(std::string_view word) {
  if (word.size() > kLongest) return std::nullopt;
  if (word.empty()) return std::nullopt;
  const auto& slots = kByLength.index[word.size()];
  const char first = fold(word[0]);
  for (std::size_t k = 0; k < kByLength.count[word.size()]; ++k) {
    std::string_view entry = kWords[slots[k]];
    if (entry[0] != first) continue;
    bool equal = true;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (fold(word[i]) != entry[i]) {
        equal = false;
        break;
      }
    }
    if (equal) return entry;
  }
  return std::nullopt;
}

const std::vector<std::string_view>& keyword_table() {
  static const std::vector<std::string_view> table(std::begin(kWords), std::end(kWords));
  return table;
}

}  // namespace lumivale::gql
