#include "cli/display/plan_tree.h"

#include "cypher/values/fmt_value.h"

namespace lumivale::cli {
namespace {

using cypher::CypherValue;
using cypher::ValueKind;

void append_argument(std::string& out, const CypherValue& value) {
  if (value.kind() == ValueKind::String) {
    out += value.as_string();
  } else {
    // Booleans and integers print as themselves there too.
    cypher::values::fmt_value(out, value);
  }
}

void draw(std::string& out, const CypherValue& node, const std::string& prefix, bool is_root,
          bool is_last) {
  if (node.kind() != ValueKind::Map) return;
  const CypherValue::Map& members = node.as_map();
  out += prefix;
  if (!is_root) out += is_last ? "└── " : "├── ";
  const auto type = members.find("operatorType");
  if (type != members.end() && type->second.kind() == ValueKind::String) {
    out += type->second.as_string();
  } else {
    out += '?';
  }
  const auto args = members.find("args");
  if (args != members.end() && args->second.kind() == ValueKind::Map &&
      !args->second.as_map().empty()) {
    out += " (";
    bool first = true;
    for (const auto& [name, value] : args->second.as_map()) {
      if (!first) out += ", ";
      first = false;
      out += name;
      out += ": ";
      append_argument(out, value);
    }
    out += ')';
  }
  out += '\n';
  const auto children = members.find("children");
  if (children == members.end() || children->second.kind() != ValueKind::List) return;
  const CypherValue::List& list = children->second.as_list();
  const std::string child_prefix = is_root ? std::string() : prefix + (is_last ? "    " : "│   ");
  for (std::size_t i = 0; i < list.size(); ++i) {
    draw(out, list[i], child_prefix, false, i + 1 == list.size());
  }
}

}  // namespace

void render_plan_tree(std::string& out, const CypherValue& plan) {
  draw(out, plan, std::string(), true, true);
}

}  // namespace lumivale::cli
