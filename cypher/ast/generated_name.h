// Names the engine invents for what a statement leaves unnamed: anonymous pattern elements,
// re-matched variables, label-expression and WHEN helpers, aggregate placeholders, helper slots.
// They begin with a backtick. The lexer refuses a quoted identifier whose name would begin with
// one (a doubled backtick elsewhere in it stands for one) and an unquoted one has none, so no name
// written in a statement can begin with one: a generated name never meets a user's, and results
// hide exactly the generated names (a user's `__x` stays visible).
#pragma once

#include <string>
#include <string_view>

namespace lumivale::cypher::ast {

inline constexpr char kGeneratedNameMark = '`';

// `stem` behind the mark: generated_name("anon_") is "`anon_".
inline std::string generated_name(std::string_view stem) {
  std::string name(1, kGeneratedNameMark);
  name += stem;
  return name;
}

constexpr bool is_generated_name(std::string_view name) {
  return !name.empty() && name.front() == kGeneratedNameMark;
}

}  // namespace lumivale::cypher::ast
