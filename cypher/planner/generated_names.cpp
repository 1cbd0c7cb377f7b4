// The generated-name counter and the per-statement set of names it must avoid.
#include "cypher/planner/generated_names.h"

#include <atomic>
#include <cstdint>

#include "cypher/ast/render.h"

namespace lumivale::cypher::planner {
namespace {

std::atomic<std::uint64_t> g_counter{0};
thread_local GeneratedNameScope* t_scope = nullptr;

// Collects the quoted texts of a rendering that begin with "__". Escapes inside such a text make
// it differ from any generated name, so they need no decoding.
void gather(const std::string& text, std::unordered_set<std::string>& out) {
  std::size_t pos = 0;
  while ((pos = text.find("\"__", pos)) != std::string::npos) {
    std::size_t end = pos + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    out.emplace(text, pos + 1, end - pos - 1);
    pos = end + 1;
  }
}

}  // namespace

GeneratedNameScope::GeneratedNameScope(const ast::RegularQuery& query)
    : regular_(&query), outer_(t_scope) {
  t_scope = this;
}

GeneratedNameScope::GeneratedNameScope(const ast::SingleQuery& query)
    : single_(&query), outer_(t_scope) {
  t_scope = this;
}

GeneratedNameScope::~GeneratedNameScope() { t_scope = outer_; }

bool GeneratedNameScope::reserved(std::string_view name) {
  if (!gathered_) {
    // Rendered only when the first name is generated; most statements name nothing with "__".
    std::string text;
    if (regular_ != nullptr) ast::render_debug(*regular_, text);
    if (single_ != nullptr) ast::render_debug(*single_, text);
    if (text.find("\"__") != std::string::npos) gather(text, reserved_);
    gathered_ = true;
  }
  return !reserved_.empty() && reserved_.contains(std::string(name));
}

std::string generate_name(std::string_view prefix) {
  while (true) {
    std::string name(prefix);
    name += std::to_string(g_counter.fetch_add(1, std::memory_order_relaxed));
    if (t_scope == nullptr || !t_scope->reserved(name)) return name;
  }
}

std::string generate_recheck_name(std::string_view variable) {
  std::string prefix = "__recheck_";
  prefix += variable;
  prefix += '_';
  return generate_name(prefix);
}

}  // namespace lumivale::cypher::planner
