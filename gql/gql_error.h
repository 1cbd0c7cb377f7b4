// The one error record of the GQL front end. The lexer collects every error it finds; the parser
// and the lowering stop at their first. Spans are byte offsets into the UTF-8 program text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumivale::gql {

enum class GqlErrorKind : std::uint8_t {
  Lexical = 0,      // every error of the lexer
  Syntax = 1,       // a parser error not of the next kind
  Incomplete = 2,   // the input ends inside a construct
  Unsupported = 3,  // a construct that is read but not (yet) carried out
};

struct GqlError {
  std::string message;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  GqlErrorKind kind = GqlErrorKind::Syntax;
};

// The form in which users see a list of errors: "GQL: " followed by "start..end: message" for
// each, joined by "; ".
inline std::string render_gql_errors(const std::vector<GqlError>& errors) {
  std::string out = "GQL: ";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += "; ";
    out += std::to_string(errors[i].start);
    out += "..";
    out += std::to_string(errors[i].end);
    out += ": ";
    out += errors[i].message;
  }
  return out;
}

}  // namespace lumivale::gql
