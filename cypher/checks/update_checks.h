// Rules of the updating clauses' pieces: which bound variables a CREATE or MERGE node may reuse,
// SET targets and values, and DELETE targets that can never be deleted.
#pragma once

#include <vector>

#include "cypher/ast/query.h"
#include "cypher/checks/variable_scope.h"

namespace lumivale::cypher::checks {

// One node of a CREATE pattern; `standalone` when the node is its whole pattern part. Binds an
// unbound variable as Node; throws when a bound one cannot be reused.
void check_create_node(const ast::NodePattern& node, VariableScope& scope, bool standalone);

// The first node of a MERGE pattern part; declares its variable as Node.
void check_merge_node(const ast::NodePattern& node, VariableScope& scope);

// SET items (also ON CREATE / ON MATCH); the scope is only read.
void check_set_items(const std::vector<ast::SetItem>& items, const VariableScope& scope);

// True for an integer, float or string literal, or negation and arithmetic of such literals.
bool is_non_deletable_literal(const ast::Expr& expr);

}  // namespace lumivale::cypher::checks
