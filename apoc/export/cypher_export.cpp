#include "apoc/export/cypher_export.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "core/graph/constraints.h"
#include "core/graph/graph_access.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/stored_text.h"
#include "core/interner.h"
#include "cypher/temporal/temporal_text.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::property_to_value;
using cypher::ValueKind;

namespace {

constexpr std::string_view kImportLabel = ":`_UNIQUE_IMPORT_LABEL`";
// Each relationship statement finds its two end nodes by the temporary label and id; the
// constraint's index makes that a look-up instead of a scan of every node created so far, so a
// replay takes time linear in the script. The script drops it again after the clean-up.
constexpr std::string_view kImportConstraint =
    "CREATE CONSTRAINT `_UNIQUE_IMPORT_NAME` IF NOT EXISTS FOR (n:`_UNIQUE_IMPORT_LABEL`) "
    "REQUIRE (n.`_UNIQUE_IMPORT_ID`) IS UNIQUE;\n";
constexpr std::string_view kCleanUp =
    "MATCH (n:`_UNIQUE_IMPORT_LABEL`) REMOVE n:`_UNIQUE_IMPORT_LABEL` REMOVE "
    "n.`_UNIQUE_IMPORT_ID`;\n";
constexpr std::string_view kDropImportConstraint =
    "DROP CONSTRAINT `_UNIQUE_IMPORT_NAME` IF EXISTS;\n";
// Composite indexes keep their property names joined by this in one interned name.
constexpr char kCompositeSeparator = '\x1F';
constexpr std::string_view kConstraintIndexPrefix = "__constraint_";

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes that may begin a control character (C0, DEL, the lead byte of a C1 character), and with
// them the quote and the backslash a literal escapes.
enum ByteLook : std::uint8_t { kPlain = 0, kControl = 1, kEscaped = 2 };
constexpr std::array<std::uint8_t, 256> kByteLook = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[static_cast<std::size_t>(b)] = kControl;
  t[0x7F] = kControl;
  t[0xC2] = kControl;
  t['\\'] = kEscaped;
  t['\''] = kEscaped;
  return t;
}();

// The length of the control character (C0, DEL or C1) that `text` begins with at `i`, or 0.
std::size_t control_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b != 0xC2) return b < 0x20 || b == 0x7F ? 1 : 0;
  // U+0080 to U+009F: C2 80 to C2 9F.
  if (i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kByteLook[static_cast<unsigned char>(text[i])] == kControl && control_at(text, i) != 0) {
      return true;
    }
  }
  return false;
}

// A backtick-quoted name has no escapes, and the lexer refuses one that begins with a backtick:
// such names, and names holding a control character (which would break the statement's line),
// are written as a string expression instead.
bool needs_expression(std::string_view name) {
  return name.starts_with('`') || holds_control(name);
}

// needs_expression for the names of one export, which come from the graph's interner and so
// keep their place: each is looked at once, however many entities carry it.
class NameForms {
 public:
  bool needs_expression(std::string_view name) {
    Slot& slot = slots_[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) % kSlots];
    if (slot.data != name.data() || slot.size != name.size()) {
      slot = {name.data(), name.size(), ::lumivale::apoc::needs_expression(name)};
    }
    return slot.needs;
  }

 private:
  struct Slot {
    const char* data = nullptr;
    std::size_t size = 0;
    bool needs = false;
  };
  static constexpr std::size_t kSlots = 256;
  std::array<Slot, kSlots> slots_{};
};

// A string literal on one line: quotes and backslashes escaped, and every control character an
// escape, line breaks included, so that no text of the data can end the statement's line.
void append_quoted_text(std::string& out, std::string_view text) {
  out.push_back('\'');
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t plain = 0;
  std::size_t i = 0;
  while (true) {
    while (i < size && kByteLook[static_cast<unsigned char>(data[i])] == kPlain) ++i;
    if (i >= size) break;
    const char c = data[i];
    const std::size_t control = control_at(text, i);
    if (control == 0 && c != '\\' && c != '\'') {
      ++i;  // a C2 lead byte of a character that is no control
      continue;
    }
    out.append(data + plain, i - plain);
    out.push_back('\\');
    switch (c) {
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\\':
      case '\'':
        out.push_back(c);
        break;
      default: {
        const unsigned code =
            control == 2 ? static_cast<unsigned char>(data[i + 1]) : static_cast<unsigned char>(c);
        out += "u00";
        out.push_back(kHexDigits[code >> 4]);
        out.push_back(kHexDigits[code & 15]);
        break;
      }
    }
    i += control == 0 ? 1 : control;
    plain = i;
  }
  out.append(data + plain, size - plain);
  out.push_back('\'');
}

// ":`Name`", or ":$('name')" for a name a backtick-quoted name cannot carry.
void append_label(std::string& out, std::string_view name, NameForms& forms) {
  out.push_back(':');
  if (forms.needs_expression(name)) {
    out += "$(";
    append_quoted_text(out, name);
    out.push_back(')');
    return;
  }
  append_quoted_name(out, name);
}

void append_float(std::string& out, double value) {
  // Bare NaN and inf would read back as variables.
  if (std::isnan(value)) {
    out += "toFloat('NaN')";
  } else if (std::isinf(value)) {
    out += value > 0 ? "toFloat('inf')" : "toFloat('-inf')";
  } else {
    out += core::float_text(value);
  }
}

// A stored temporal value as the call of its constructor on its ISO text, so a replayed script
// stores the same kind and value; false for a text that only looks like the stored form.
bool append_temporal_literal(std::string& out, const core::PropertyValue& value) {
  const CypherValue runtime = property_to_value(value);
  std::string_view constructor;
  switch (runtime.kind()) {
    case ValueKind::Date:
      constructor = "date";
      break;
    case ValueKind::LocalTime:
      constructor = "localtime";
      break;
    case ValueKind::Time:
      constructor = "time";
      break;
    case ValueKind::LocalDateTime:
      constructor = "localdatetime";
      break;
    case ValueKind::DateTime:
      constructor = "datetime";
      break;
    case ValueKind::Duration:
      constructor = "duration";
      break;
    default:
      return false;
  }
  out += constructor;
  out.push_back('(');
  append_quoted_text(out, cypher::temporal::temporal_to_text(runtime));
  out.push_back(')');
  return true;
}

// The pairs whose keys a map literal can carry; the others are left to `append_keyed_set`.
// `keyed`: some key needs the SET form (any_key_needs_expression).
std::int64_t append_property_pairs(std::string& out, const std::vector<NamedProperty>& properties,
                                   bool leading_separator, bool keyed, NameForms& forms) {
  bool separator = leading_separator;
  std::int64_t written = 0;
  for (const NamedProperty& property : properties) {
    if (keyed && forms.needs_expression(property.first)) continue;
    if (separator) out += ", ";
    separator = true;
    append_quoted_name(out, property.first);
    out += ": ";
    append_cypher_literal(out, property.second);
    ++written;
  }
  return written;
}

bool any_key_needs_expression(const std::vector<NamedProperty>& properties, NameForms& forms) {
  for (const NamedProperty& property : properties) {
    if (forms.needs_expression(property.first)) return true;
  }
  return false;
}

// " SET v['key'] = value, …" for the keys a map literal cannot carry.
std::int64_t append_keyed_set(std::string& out, std::string_view variable,
                              const std::vector<NamedProperty>& properties, NameForms& forms) {
  std::int64_t written = 0;
  for (const NamedProperty& property : properties) {
    if (!forms.needs_expression(property.first)) continue;
    out += written == 0 ? " SET " : ", ";
    out += variable;
    out.push_back('[');
    append_quoted_text(out, property.first);
    out += "] = ";
    append_cypher_literal(out, property.second);
    ++written;
  }
  return written;
}

// "n.`a`, n.`b`"
void append_property_list(std::string& out, std::string_view variable,
                          const std::vector<std::string_view>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += variable;
    out.push_back('.');
    append_quoted_name(out, names[i]);
  }
}

std::vector<std::string_view> split_composite(std::string_view joined) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = joined.find(kCompositeSeparator);
    parts.push_back(joined.substr(0, at));
    if (at == std::string_view::npos) return parts;
    joined.remove_prefix(at + 1);
  }
}

std::string_view constraint_kind_words(const core::Constraint& constraint) {
  switch (constraint.kind.tag) {
    case core::ConstraintKind::Tag::Unique:
      return "IS UNIQUE";
    case core::ConstraintKind::Tag::Exists:
      return "IS NOT NULL";
    case core::ConstraintKind::Tag::Key:
      return constraint.on_relationships ? "IS RELATIONSHIP KEY" : "IS NODE KEY";
    case core::ConstraintKind::Tag::Type:
      break;
  }
  return {};
}

}  // namespace

void append_quoted_name(std::string& out, std::string_view name) {
  out.push_back('`');
  for (const char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
}

void append_cypher_literal(std::string& out, const core::PropertyValue& value) {
  switch (value.kind()) {
    case core::PropertyKind::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case core::PropertyKind::Int:
      out += std::to_string(value.as_int());
      return;
    case core::PropertyKind::Float:
      append_float(out, value.as_float());
      return;
    case core::PropertyKind::String:
      if (core::is_plain_stored_text(value.as_string())) {
        append_quoted_text(out, value.as_string());
      } else if (!append_temporal_literal(out, value)) {
        append_quoted_text(out, property_to_value(value).as_string());
      }
      return;
    case core::PropertyKind::List: {
      out.push_back('[');
      bool first = true;
      for (const core::PropertyValue& element : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_cypher_literal(out, element);
      }
      out.push_back(']');
      return;
    }
    default:
      append_quoted_text(out, cypher::values::fmt_value(property_to_value(value)));
      return;
  }
}

std::string cypher_literal(const core::PropertyValue& value) {
  std::string out;
  append_cypher_literal(out, value);
  return out;
}

ExportOutput write_cypher_export(const core::GraphAccess& graph, const ExportEntities& entities) {
  ExportOutput output;
  std::string& out = output.text;
  DocumentBudget budget(out);
  NameForms forms;
  out += kImportConstraint;
  budget.begin_lines(entities.node_ids.size());
  for (const std::uint64_t id : entities.node_ids) {
    std::optional<ExportNode> node = load_export_node(graph, id);
    if (!node) continue;
    const bool keyed = any_key_needs_expression(node->properties, forms);
    out += keyed ? "CREATE (n" : "CREATE (";
    for (const std::string_view label : node->labels) append_label(out, label, forms);
    out += kImportLabel;
    out += " {`_UNIQUE_IMPORT_ID`: ";
    append_decimal(out, id);
    output.properties += append_property_pairs(out, node->properties, true, keyed, forms);
    out += "})";
    if (keyed) output.properties += append_keyed_set(out, "n", node->properties, forms);
    out += ";\n";
    ++output.nodes;
    budget.line_written();
  }
  budget.begin_lines(entities.relationship_ids.size());
  for (const std::uint64_t id : entities.relationship_ids) {
    std::optional<ExportRelationship> relationship = load_export_relationship(graph, id);
    if (!relationship) continue;
    out += "MATCH (n1:`_UNIQUE_IMPORT_LABEL` {`_UNIQUE_IMPORT_ID`: ";
    append_decimal(out, relationship->start);
    out += "}), (n2:`_UNIQUE_IMPORT_LABEL` {`_UNIQUE_IMPORT_ID`: ";
    append_decimal(out, relationship->end);
    const bool keyed = any_key_needs_expression(relationship->properties, forms);
    out += keyed ? "}) CREATE (n1)-[r" : "}) CREATE (n1)-[";
    append_label(out, relationship->type_name, forms);
    const std::size_t before_map = out.size();
    out += " {";
    const std::int64_t pairs =
        append_property_pairs(out, relationship->properties, false, keyed, forms);
    if (pairs == 0) {
      out.resize(before_map);
    } else {
      out.push_back('}');
    }
    output.properties += pairs;
    out += "]->(n2)";
    if (keyed) output.properties += append_keyed_set(out, "r", relationship->properties, forms);
    out += ";\n";
    ++output.relationships;
    budget.line_written();
  }
  out += kCleanUp;
  out += kDropImportConstraint;
  budget.check();
  output.rows = output.nodes + output.relationships;
  return output;
}

std::string write_cypher_schema(const core::GraphAccess& graph) {
  std::string out;
  const core::Interner& names = graph.interner();
  if (const std::shared_ptr<const core::NodeIndexRegistry> indexes = graph.indexes()) {
    for (const auto& [pair, index] : indexes->by_key()) {
      if (std::string_view(index->name).starts_with(kConstraintIndexPrefix)) continue;
      out += "CREATE INDEX ";
      append_quoted_name(out, index->name);
      out += " FOR (n:";
      append_quoted_name(out, names.name(index->label_id));
      out += ") ON (";
      append_property_list(out, "n", split_composite(names.name(index->key_id)));
      out += ");\n";
    }
  }
  if (const std::shared_ptr<const core::ConstraintRegistry> constraints = graph.constraints()) {
    for (const core::Constraint& constraint : constraints->constraints()) {
      const std::string_view kind = constraint_kind_words(constraint);
      if (kind.empty()) continue;
      std::vector<std::string_view> properties;
      for (const std::uint32_t key : constraint.keys()) properties.push_back(names.name(key));
      out += "CREATE CONSTRAINT ";
      append_quoted_name(out, constraint.name);
      const std::string_view variable = constraint.on_relationships ? "r" : "n";
      out += constraint.on_relationships ? " FOR ()-[r:" : " FOR (n:";
      append_quoted_name(out, names.name(constraint.label_or_type));
      out += constraint.on_relationships ? "]-() REQUIRE (" : ") REQUIRE (";
      append_property_list(out, variable, properties);
      out += ") ";
      out += kind;
      out += ";\n";
    }
  }
  return out;
}

}  // namespace lumivale::apoc
