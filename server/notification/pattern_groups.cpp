#include "server/notification/pattern_groups.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/ast/statement.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::server::notification {

namespace {

namespace ast = cypher::ast;

// Union-find over the pattern parts (ids 0..parts-1) and the variable names met (ids after).
class Groups {
 public:
  std::size_t add_node() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
  }
  std::size_t name(const std::string& n) {
    auto [it, inserted] = names_.try_emplace(n, 0);
    if (inserted) it->second = add_node();
    return it->second;
  }
  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
  std::unordered_map<std::string, std::size_t> names_;
};

void collect_parts(const std::vector<ast::Clause>& clauses,
                   std::vector<const ast::PatternPart*>& out) {
  for (const auto& clause : clauses) {
    if (const ast::MatchClause* m = clause.as_match()) {
      for (const auto& part : m->pattern.parts) out.push_back(&part);
    }
  }
}

}  // namespace

std::uint64_t disconnected_pattern_groups(const ast::SingleQuery& query) {
  std::vector<const ast::PatternPart*> parts;
  for (const auto& qp : query.parts) collect_parts(qp.clauses, parts);
  collect_parts(query.final_part.clauses, parts);
  if (parts.size() <= 1) return parts.size();

  Groups groups;
  for (std::size_t i = 0; i < parts.size(); ++i) groups.add_node();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const ast::PatternPart& part = *parts[i];
    auto bind = [&](const std::optional<std::string>& variable) {
      if (variable) groups.join(i, groups.name(*variable));
    };
    bind(part.variable);
    bind(part.element.node.variable);
    for (const auto& step : part.element.chain) {
      bind(step.rel.variable);
      bind(step.node.variable);
    }
  }
  for (const auto& qp : query.parts) {
    for (const auto& item : qp.with.items.items) {
      const auto* var = item.expr.as<ast::Variable>();
      if (var && item.alias && *item.alias != var->name) {
        groups.join(groups.name(var->name), groups.name(*item.alias));
      }
    }
  }
  std::vector<std::size_t> roots;
  roots.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) roots.push_back(groups.find(i));
  std::sort(roots.begin(), roots.end());
  return static_cast<std::uint64_t>(std::unique(roots.begin(), roots.end()) - roots.begin());
}

std::uint64_t disconnected_pattern_groups(const ast::RegularQuery& query) {
  std::uint64_t most = disconnected_pattern_groups(query.single);
  for (const auto& branch : query.unions) {
    most = std::max(most, disconnected_pattern_groups(branch.query));
  }
  return most;
}

std::uint64_t disconnected_pattern_groups(std::string_view text) {
  try {
    const ast::ParsedStatement parsed = cypher::parser::parse_query(text);
    const auto* query = parsed.statement.as<ast::RegularQuery>();
    return query ? disconnected_pattern_groups(*query) : 0;
  } catch (const std::exception&) {
    // A text the parser refuses (or cannot hold) gets no cartesian warning; the statement itself
    // reports its own error when it runs.
    return 0;
  }
}

}  // namespace lumivale::server::notification
