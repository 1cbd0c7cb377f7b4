// Helpers of the planner tests: plan a query text and compare the plan tree's rendering with
// generated-name numbers replaced by N, so expectations do not depend on the process counter.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"
#include "cypher/planner/plan_render.h"
#include "cypher/planner/plan_statement.h"

namespace lumivale::cypher::testing {

inline std::string normalize_names(const std::string& text) {
  static const std::regex kGenerated(
      R"((`(?:anon_rel|anon_create|anon|recheck_[A-Za-z0-9_]*?|hop|qpp_src|qpp_dst|qpp_hop|merge|pushdown_rows)_)[0-9]+)");
  return std::regex_replace(text, kGenerated, "$1N");
}

inline planner::LogicalPlan plan_of(const std::string& query,
                                    const planner::LabelPropertySet& hints = {}) {
  const auto parsed = parser::parse_query(query);
  return planner::plan_statement(parsed.statement, hints);
}

inline std::string plan_text(const std::string& query,
                             const planner::LabelPropertySet& hints = {}) {
  return normalize_names(planner::render_plan_tree(plan_of(query, hints)));
}

// Every expected line must start one line of `text`, in order (other lines may come between).
inline ::testing::AssertionResult lines_in_order(const std::string& text,
                                                 const std::vector<std::string>& expected) {
  std::istringstream in(text);
  std::string line;
  std::size_t next = 0;
  while (next < expected.size() && std::getline(in, line)) {
    if (line.rfind(expected[next], 0) == 0) ++next;
  }
  if (next == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing line: [" << expected[next] << "]\nin plan:\n"
                                       << text;
}

}  // namespace lumivale::cypher::testing
