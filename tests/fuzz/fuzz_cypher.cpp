// Cypher text through the whole compilation chain (parse, checks, plan, optimize) against a small
// store with indexes of every kind the planner answers from; nothing is executed. Every refusal
// must be a CypherError of a known kind with a message (a syntax error inside the text), no input
// may run the parser's recursion past its bound (a text nested deeper is refused, and nothing
// overflows the stack), and compiling twice gives the same answer.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/ast/generated_name.h"
#include "cypher/cypher_error.h"
#include "libraries/register_libraries.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/plan_render.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

const core::GraphStore& fixture() {
  static const core::GraphStore* graph = [] {
    libraries::register_libraries();
    auto* g = new core::GraphStore;
    core::build_indexed_graph(*g, 20);
    g->create_index("person_name", "Person", "name");
    return g;
  }();
  return *graph;
}

// The deepest nesting of brackets outside strings, quoted names and comments. Each level is a
// level of the parser's recursion, so a text deeper than the parser's bound must be refused.
int bracket_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (text[i] == '\\' && c != '`') ++i;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '(' || c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')' || c == ']' || c == '}') {
      depth = std::max(0, depth - 1);
    }
  }
  return deepest;
}

// The planner numbers the names it invents from one process-wide counter, so the same text
// planned twice names its anonymous elements differently. Renumbers each such name (the mark, a
// stem, the counter's digits) by its first appearance, so that equal plans give equal texts.
std::string renumber_generated_names(const std::string& text) {
  std::vector<std::string> seen;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != cypher::ast::kGeneratedNameMark) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 ||
                                 text[end] == '_')) {
      ++end;
    }
    std::size_t digits = end;
    while (digits > i + 1 && std::isdigit(static_cast<unsigned char>(text[digits - 1])) != 0) {
      --digits;
    }
    const std::string name = text.substr(i, end - i);
    const auto at = std::find(seen.begin(), seen.end(), name);
    const std::size_t index = static_cast<std::size_t>(at - seen.begin());
    if (at == seen.end()) seen.push_back(name);
    out += text.substr(i, digits - i);
    out += "#" + std::to_string(index);
    i = end;
  }
  return out;
}

// The plan's text, or the error's kind and text.
std::string compile_outcome(std::string_view text) {
  cypher::eval::QueryContext context;
  // A compile never takes long; the deadline only keeps a slow input from stalling the run.
  context.deadline_ns = platform::monotonic_ns() + std::int64_t{10'000'000'000};
  cypher::eval::QueryContextGuard guard(context);
  try {
    cypher::executor::CompiledQuery compiled = cypher::executor::compile_query(text, fixture());
    return "plan\n" + renumber_generated_names(cypher::planner::render_plan_tree(compiled.plan));
  } catch (const cypher::CypherError& e) {
    using Kind = cypher::CypherError::Kind;
    const Kind kind = e.kind();
    require(kind == Kind::Graph || kind == Kind::Syntax || kind == Kind::Type ||
                kind == Kind::Semantic || kind == Kind::Runtime,
            "a refusal of no known kind");
    require(!e.message().empty() && std::string_view(e.what()).size() > 0,
            "a refusal without a message");
    if (kind == Kind::Syntax) require(e.position() <= text.size(), "a syntax error past the text");
    if (kind == Kind::Graph) require(e.graph_error() != nullptr, "a graph refusal without its error");
    return "error " + std::to_string(static_cast<int>(kind)) + " " + e.what();
  }
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  fixture();
  std::string first, second;
  on_deep_stack([&] {
    first = compile_outcome(text);
    second = compile_outcome(text);
  });
  if (bracket_depth(text) > lumivale::cypher::kMaxNestingDepth) {
    require(first.rfind("error ", 0) == 0, "a text nested past the parser's bound was accepted");
  }
  // Time-outs aside (a loaded machine may reach the deadline once), the answer is a function of
  // the text alone.
  if (first.find("timed out") == std::string::npos && second.find("timed out") == std::string::npos) {
    require(first == second, "compiling the same text twice gave different answers:\n" + first +
                                 "\n---\n" + second);
  }
  return 0;
}
