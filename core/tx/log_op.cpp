#include "core/tx/log_op.h"

#include <array>
#include <ostream>

#include "core/graph/joined_names.h"

namespace lumivale::core {
namespace {

constexpr std::array<std::string_view, LogOp::kVariantCount> kNames = {
    "CreateNode",          "DeleteNode",        "AddLabel",          "RemoveLabel",
    "SetNodeProperties",   "CreateEdge",        "DeleteEdge",        "SetEdgeProperties",
    "CreateIndex",         "DropIndex",         "CreateConstraint",  "DropConstraint",
    "CreateEdgeIndex",     "DropEdgeIndex",     "CreateVectorIndex", "DropVectorIndex",
    "CreateFulltextIndex", "DropFulltextIndex", "CreatePointIndex",  "DropPointIndex",
    "CreateTextIndex",     "DropTextIndex",     "CreateEdges",       "CreateNodes",
};

// Builds "Name { field: value, ... }" one field at a time.
class FieldWriter {
 public:
  explicit FieldWriter(std::string_view name) : text_(name) {}

  FieldWriter& field(std::string_view name, std::uint64_t value) {
    return raw(name, std::to_string(value));
  }
  FieldWriter& field(std::string_view name, const std::string& value) {
    return raw(name, quoted(value));
  }
  FieldWriter& field(std::string_view name, const std::optional<std::string>& value) {
    return raw(name, value ? quoted(*value) : "none");
  }
  FieldWriter& field(std::string_view name, const std::vector<std::string>& values) {
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + quoted(values[i]);
    return raw(name, list + "]");
  }
  FieldWriter& field(std::string_view name, const LogPropertyList& properties) {
    std::string list = "{";
    for (std::size_t i = 0; i < properties.size(); ++i) {
      list += (i ? ", " : "") + quoted(properties[i].first) + ": " +
              property_value_text(properties[i].second);
    }
    return raw(name, list + "}");
  }
  // A field whose value is already text.
  FieldWriter& unquoted(std::string_view name, const std::string& value) {
    return raw(name, value);
  }
  std::string done() { return text_ + (first_ ? "" : " }"); }

 private:
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == kNameSeparator) {
        out += "\\x1f";
        continue;
      }
      out += c;
    }
    return out + "\"";
  }
  FieldWriter& raw(std::string_view name, const std::string& value) {
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_.append(name).append(": ").append(value);
    return *this;
  }

  std::string text_;
  bool first_ = true;
};

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

LogPropertyList log_property_list(const PropertyMap& properties) {
  return LogPropertyList(properties.begin(), properties.end());
}

PropertyMap log_property_map(const LogPropertyList& properties) {
  PropertyMap map;
  for (const auto& [key, value] : properties) map.insert_or_assign(key, value);
  return map;
}

std::string_view log_op_name(std::uint8_t tag) {
  return tag < kNames.size() ? kNames[tag] : "unknown";
}

std::string log_op_text(const LogOp& op) {
  FieldWriter w(log_op_name(op.tag()));
  std::visit(
      Overloaded{
          [&](const LogOp::CreateNode& o) {
            w.field("id", o.id).field("labels", o.labels).field("properties", o.properties);
          },
          [&](const LogOp::DeleteNode& o) { w.field("id", o.id); },
          [&](const LogOp::AddLabel& o) { w.field("node", o.node).field("label", o.label); },
          [&](const LogOp::RemoveLabel& o) { w.field("node", o.node).field("label", o.label); },
          [&](const LogOp::SetNodeProperties& o) {
            w.field("id", o.id).field("properties", o.properties);
          },
          [&](const LogOp::CreateEdge& o) {
            w.field("id", o.id)
                .field("source", o.source)
                .field("target", o.target)
                .field("edge_type", o.edge_type)
                .field("properties", o.properties);
          },
          [&](const LogOp::CreateEdges& o) {
            std::string ends = "[";
            for (std::size_t i = 0; i + 1 < o.ends.size(); i += 2) {
              ends += (i ? ", " : "") + std::to_string(o.ends[i]) + "->" +
                      std::to_string(o.ends[i + 1]);
            }
            w.field("first_id", o.first_id).field("edge_type", o.edge_type).unquoted("ends", ends + "]");
          },
          [&](const LogOp::CreateNodes& o) {
            std::string values = "[";
            for (std::size_t i = 0; i < o.values.size(); ++i) {
              if (i % o.keys.size() == 0) values += i == 0 ? "[" : "], [";
              else values += ", ";
              values += property_value_text(o.values[i]);
            }
            w.field("first_id", o.first_id)
                .field("labels", o.labels)
                .field("keys", o.keys)
                .unquoted("values", values + (o.values.empty() ? "]" : "]]"));
          },
          [&](const LogOp::DeleteEdge& o) { w.field("id", o.id); },
          [&](const LogOp::SetEdgeProperties& o) {
            w.field("id", o.id).field("properties", o.properties);
          },
          [&](const LogOp::CreateIndex& o) {
            w.field("name", o.name).field("label", o.label).field("property", o.property);
          },
          [&](const LogOp::CreateConstraint& o) {
            w.field("name", o.name)
                .field("label", o.label)
                .field("properties", o.properties)
                .field("kind", o.kind);
          },
          [&](const LogOp::CreateEdgeIndex& o) {
            w.field("name", o.name).field("edge_type", o.edge_type).field("property", o.property);
          },
          [&](const LogOp::CreateVectorIndex& o) {
            w.field("name", o.name)
                .field("label", o.label)
                .field("property", o.property)
                .field("dimension", o.dimension)
                .field("similarity", o.similarity)
                .field("m", o.config.m)
                .field("ef_construction", o.config.ef_construction)
                .field("ef_search", o.config.ef_search)
                .field("seed", o.config.seed)
                .field("quantization", std::uint64_t{o.config.quantization});
          },
          [&](const LogOp::CreateFulltextIndex& o) {
            w.field("name", o.name)
                .field("labels", o.labels)
                .field("properties", o.properties)
                .field("analyzer", o.analyzer);
          },
          [&](const LogOp::CreatePointIndex& o) {
            w.field("name", o.name).field("label", o.label).field("property", o.property);
          },
          [&](const LogOp::CreateTextIndex& o) {
            w.field("name", o.name).field("label", o.label).field("property", o.property);
          },
          // The drops carry only the name.
          [&](const auto& o) { w.field("name", o.name); },
      },
      op.op());
  return w.done();
}

std::ostream& operator<<(std::ostream& out, const LogOp& op) { return out << log_op_text(op); }

std::uint8_t constraint_kind_code(const ConstraintKind& kind, bool on_relationships) {
  std::uint8_t code = 0;
  switch (kind.tag) {
    case ConstraintKind::Tag::Unique:
      code = 1;
      break;
    case ConstraintKind::Tag::Exists:
      code = 2;
      break;
    case ConstraintKind::Tag::Key:
      code = 3;
      break;
    case ConstraintKind::Tag::Type:
      code = static_cast<std::uint8_t>(10 + static_cast<std::uint8_t>(kind.type));
      break;
  }
  return on_relationships ? static_cast<std::uint8_t>(code + 100) : code;
}

std::optional<DecodedConstraintKind> decode_constraint_kind_code(std::uint8_t code) {
  const bool on_relationships = code >= 100;
  const int index = on_relationships ? code - 101 : code - 1;  // 0 unique, 1 exists, 2 key
  if (index < 0) return std::nullopt;
  if (index <= 2) {
    static constexpr ConstraintKind::Tag kTags[] = {
        ConstraintKind::Tag::Unique, ConstraintKind::Tag::Exists, ConstraintKind::Tag::Key};
    return DecodedConstraintKind{ConstraintKind{kTags[index]}, on_relationships};
  }
  const int type = index - 9;  // codes 10 to 21 hold the property types 0 to 11
  if (type < 0 || type >= kPropertyTypeCount) return std::nullopt;
  return DecodedConstraintKind{ConstraintKind::of_type(static_cast<PropertyType>(type)),
                               on_relationships};
}

}  // namespace lumivale::core
