// Checking a route against the plain rows: statements made from chains and item lists, whether a
// route's run counter says it answered, and the plain rows' answers with the shortcuts and
// without.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_chain.h"
#include "statement_run_util.h"

namespace lumivale::cypher::testing {

// Each chain followed by " RETURN " and each item list, the chain's keys' node K and aggregated
// node A (upper-case letters standing alone) named kk and aa.
inline std::vector<std::string> chain_item_statements(std::span<const char* const> chains,
                                                      std::span<const char* const> items) {
  std::vector<std::string> out;
  for (const std::string chain : chains) {
    for (const std::string item : items) {
      std::string text = chain + " RETURN " + item;
      for (const auto& [from, to] : {std::pair{"K", "kk"}, std::pair{"A", "aa"}}) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;) {
          const bool alone =
              (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]))) &&
              (at + 1 == text.size() || !std::isalnum(static_cast<unsigned char>(text[at + 1])));
          if (alone) {
            text.replace(at, 1, to);
            at += 2;
          } else {
            ++at;
          }
        }
      }
      out.push_back(text);
    }
  }
  return out;
}

// Whether the route whose run counter is `runs` answered the statement's aggregation, run on
// this thread (false where the statement raises).
template <class Runs>
bool answered_by(const core::GraphAccess& graph, std::string_view text, Runs&& runs) {
  try {
    return answers_while_run(graph, text, runs) == 1;
  } catch (const CypherError&) {
    return false;
  }
}

// Each text gives the unoptimised rows' answer in their order, with the shortcuts and without;
// `answered`: the route counted by `runs` answered it.
template <class Runs>
void expect_plain_answers(const core::GraphAccess& graph, std::span<const char* const> cases,
                          Runs&& runs, bool answered) {
  for (const char* text : cases) {
    const std::string expected = run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
    for (const bool shortcuts : {true, false}) {
      RunOptions engine;
      engine.shortcuts = shortcuts;
      EXPECT_EQ(run_statement(graph, text, engine), expected) << text;
    }
    EXPECT_EQ(answered_by(graph, text, runs), answered) << text;
  }
}

// The unoptimised plan's rows (as a set where no ORDER BY fixes their order) against the
// optimised plan's with the shortcuts and without, and the optimised rows' order against that of
// the plan counting nothing. Returns the expected rows.
inline std::string expect_plain_answers(const core::GraphAccess& graph, const std::string& text) {
  const bool ordered = text.find("ORDER BY") != std::string::npos;
  const std::string expected = run_statement(
      graph, text,
      {.optimize = false, .shortcuts = false, .sorted = !ordered, .timeout_ms = std::nullopt});
  EXPECT_NE(expected.rfind("error:", 0), 0u) << text << "\n" << expected;
  operators::counted_expansion_allowed() = false;
  const std::string in_order = run_statement(graph, text, {.shortcuts = false});
  operators::counted_expansion_allowed() = true;
  for (const bool shortcuts : {true, false}) {
    RunOptions engine;
    engine.shortcuts = shortcuts;
    engine.sorted = !ordered;
    EXPECT_EQ(run_statement(graph, text, engine), expected) << text;
    engine.sorted = false;
    EXPECT_EQ(run_statement(graph, text, engine), in_order) << "order: " << text;
  }
  return expected;
}

// Leaves an order across a step going either way to the other routes in the tests of `suite`
// (the fold takes it first), so that they reach the route they are about. Returns true, for a
// constant at namespace scope.
inline bool oriented_folds_off_in(std::string_view suite) {
  struct Off : ::testing::EmptyTestEventListener {
    explicit Off(std::string_view s) : suite(s) {}
    void OnTestStart(const ::testing::TestInfo& info) override {
      if (std::string_view(info.test_suite_name()) == suite) {
        operators::folded_oriented_steps_allowed() = false;
      }
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
      operators::folded_oriented_steps_allowed() = true;
    }
    std::string suite;
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new Off(suite));
  return true;
}

}  // namespace lumivale::cypher::testing
