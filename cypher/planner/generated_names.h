// Names the planner invents for anonymous pattern elements and re-matched variables. One
// process-wide counter numbers them all; names the statement itself uses are skipped, so a
// generated name never captures a user's variable.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "cypher/ast/statement.h"

namespace lumivale::cypher::planner {

// While alive on this thread, generated names skip every quoted text of `statement`'s rendering
// that starts with "__" (every variable the statement names among them). The statement must
// outlive the guard. Guards nest; the innermost one applies.
class GeneratedNameScope {
 public:
  explicit GeneratedNameScope(const ast::RegularQuery& query);
  explicit GeneratedNameScope(const ast::SingleQuery& query);
  ~GeneratedNameScope();
  GeneratedNameScope(const GeneratedNameScope&) = delete;
  GeneratedNameScope& operator=(const GeneratedNameScope&) = delete;

  // True when the statement uses `name`.
  bool reserved(std::string_view name);

 private:
  const ast::RegularQuery* regular_ = nullptr;
  const ast::SingleQuery* single_ = nullptr;
  bool gathered_ = false;
  std::unordered_set<std::string> reserved_;
  GeneratedNameScope* outer_;
};

// `prefix` followed by the counter's value taken before its atomic increment, e.g. "__anon_17".
std::string generate_name(std::string_view prefix);

// "__recheck_{variable}_{n}".
std::string generate_recheck_name(std::string_view variable);

}  // namespace lumivale::cypher::planner
