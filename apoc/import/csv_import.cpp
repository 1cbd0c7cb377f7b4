#include "apoc/import/csv_import.h"

#include <cerrno>
#include <cstdlib>

#include "core/graph/stored_text.h"
#include "cypher/csv/csv_reader.h"
#include "cypher/cypher_error.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/lexer/lexer.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::parse_i64_radix;
using cypher::ValueKind;

namespace {

enum class ColumnKind { Id, Label, Property, StartId, EndId, Type, Ignored };

struct Column {
  ColumnKind kind = ColumnKind::Ignored;
  std::string name;  // the property name (for an id column its name part, maybe empty)
  std::string type;  // lower-cased; empty when the header gives none
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Column property_column(std::string_view header) {
  Column column;
  const std::size_t colon = header.find(':');
  if (colon == std::string_view::npos) {
    column.name = std::string(trim_blank(header));
  } else {
    column.name = std::string(trim_blank(header.substr(0, colon)));
    column.type = lower_ascii(trim_blank(header.substr(colon + 1)));
  }
  column.kind = column.name.empty() ? ColumnKind::Ignored : ColumnKind::Property;
  return column;
}

Column node_column(std::string_view header) {
  if (header.ends_with(":ID")) {
    Column column;
    column.kind = ColumnKind::Id;
    column.name = std::string(trim_blank(header.substr(0, header.size() - 3)));
    return column;
  }
  if (trim_blank(header) == ":LABEL") return Column{ColumnKind::Label, {}, {}};
  return property_column(header);
}

Column relationship_column(std::string_view header) {
  const std::string_view trimmed = trim_blank(header);
  if (trimmed == ":START_ID") return Column{ColumnKind::StartId, {}, {}};
  if (trimmed == ":END_ID") return Column{ColumnKind::EndId, {}, {}};
  if (trimmed == ":TYPE") return Column{ColumnKind::Type, {}, {}};
  return property_column(header);
}

// A file's header columns and a reader at its first data record. Records are read by the one
// CSV reader, so quoted fields keep their delimiters, doubled quotes and line breaks.
struct CsvFile {
  CsvFile(std::string_view text, std::string_view name) : reader(text, ',', false), name(name) {}

  // The next data record's fields, one per header column; false at the end. A record of only
  // blank text is passed over.
  bool next_row(std::vector<std::string>& fields) {
    for (;;) {
      if (!read(views)) return false;
      if (views.size() == 1 && is_blank_text(views[0])) continue;
      fields.assign(views.begin(), views.end());
      fields.resize(columns.size());
      return true;
    }
  }

  bool read(std::vector<std::string_view>& out) {
    try {
      return reader.next_record(out);
    } catch (const cypher::csv::CsvReadError& e) {
      throw CypherError::runtime("apoc.import.csv: " + std::string(name) + ": " + e.what());
    }
  }

  cypher::csv::CsvViewReader reader;
  std::string_view name;
  std::vector<Column> columns;
  std::vector<std::string_view> views;
};

template <class ColumnOf>
std::unique_ptr<CsvFile> open_file(std::string_view text, std::string_view name,
                                   ColumnOf column_of) {
  // A file the reader refuses is refused before any of its rows is imported.
  {
    CsvFile check(text, name);
    while (check.read(check.views)) {
    }
  }
  auto file = std::make_unique<CsvFile>(text, name);
  std::vector<std::string_view> header;
  if (!file->read(header)) return nullptr;
  for (const std::string_view field : header) file->columns.push_back(column_of(field));
  return file;
}

// Entries of the file lists: a Map with a String fileName; others are passed over.
const std::string* file_name_of(const CypherValue& entry) {
  if (!entry.is(ValueKind::Map)) return nullptr;
  const CypherValue::Map& map = entry.as_map();
  const auto it = map.find("fileName");
  if (it == map.end() || !it->second.is(ValueKind::String)) return nullptr;
  return &it->second.as_string();
}

void put_property(core::PropertyMap& properties, const std::string& name, core::PropertyValue value,
                  ImportCounts& counts) {
  properties.insert_or_assign(name, std::move(value));
  ++counts.properties;
}

class CsvImport {
 public:
  explicit CsvImport(core::GraphAccess& graph) : graph_(graph) {}

  void node_file(const CypherValue& entry) {
    const std::string* file_name = file_name_of(entry);
    if (file_name == nullptr) return;
    std::vector<std::string> file_labels;
    const CypherValue::Map& map = entry.as_map();
    if (const auto it = map.find("labels"); it != map.end() && it->second.is(ValueKind::List)) {
      for (const CypherValue& label : it->second.as_list()) {
        file_labels.push_back(cypher::functions::graph_functions::value_to_string(label));
      }
    }
    cypher::eval::MemoryCharge charge;
    const std::string text = read_import_file(*file_name, charge);
    const std::unique_ptr<CsvFile> file = open_file(text, *file_name, node_column);
    if (!file) return;
    std::vector<std::string> fields;
    while (file->next_row(fields)) {
      pacer_.step();
      std::vector<std::string> labels = file_labels;
      core::PropertyMap properties;
      std::optional<std::string> row_id;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const Column& column = file->columns[i];
        const std::string& field = fields[i];
        switch (column.kind) {
          case ColumnKind::Id:
            if (field.empty()) break;
            row_id = field;
            if (!column.name.empty()) put_property(properties, column.name, field, counts_);
            break;
          case ColumnKind::Label:
            add_labels(field, labels);
            break;
          case ColumnKind::Property:
            if (auto value = csv_typed_value(field, column.type)) {
              put_property(properties, column.name, std::move(*value), counts_);
            }
            break;
          default:
            break;
        }
      }
      const std::uint64_t node = import_create_node(graph_, labels, std::move(properties));
      if (row_id) ids_.put(std::move(*row_id), node);
      ++counts_.nodes;
      ++counts_.rows;
    }
  }

  void relationship_file(const CypherValue& entry) {
    const std::string* file_name = file_name_of(entry);
    if (file_name == nullptr) return;
    std::string file_type = "RELATED";
    const CypherValue::Map& map = entry.as_map();
    if (const auto it = map.find("type"); it != map.end() && it->second.is(ValueKind::String)) {
      file_type = it->second.as_string();
    }
    cypher::eval::MemoryCharge charge;
    const std::string text = read_import_file(*file_name, charge);
    const std::unique_ptr<CsvFile> file = open_file(text, *file_name, relationship_column);
    if (!file) return;
    std::vector<std::string> fields;
    while (file->next_row(fields)) {
      pacer_.step();
      const std::string* type = &file_type;
      std::string start;
      std::string end;
      core::PropertyMap properties;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const Column& column = file->columns[i];
        std::string& field = fields[i];
        switch (column.kind) {
          case ColumnKind::StartId:
            start = field;
            break;
          case ColumnKind::EndId:
            end = field;
            break;
          case ColumnKind::Type:
            if (!field.empty()) type = &field;
            break;
          case ColumnKind::Property:
            if (auto value = csv_typed_value(field, column.type)) {
              put_property(properties, column.name, std::move(*value), counts_);
            }
            break;
          default:
            break;
        }
      }
      const std::optional<std::uint64_t> from = ids_.find(start);
      const std::optional<std::uint64_t> to = ids_.find(end);
      if (!from || !to) {
        throw CypherError::runtime("apoc.import.csv: relationship references unknown :ID `" +
                                   start + "` or `" + end + "`");
      }
      import_create_edge(graph_, *from, *to, *type, std::move(properties));
      ++counts_.relationships;
      ++counts_.rows;
    }
  }

  const ImportCounts& counts() const { return counts_; }

 private:
  static void add_labels(std::string_view field, std::vector<std::string>& labels) {
    std::size_t from = 0;
    while (from <= field.size()) {
      const std::size_t semicolon = field.find(';', from);
      const std::string_view piece = field.substr(
          from, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - from);
      if (!piece.empty()) labels.emplace_back(piece);
      if (semicolon == std::string_view::npos) break;
      from = semicolon + 1;
    }
  }

  core::GraphAccess& graph_;
  ImportIdMap ids_;
  ImportCounts counts_;
  ImportPacer pacer_;
};

}  // namespace

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == ',' && !quoted) {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

std::optional<core::PropertyValue> csv_typed_value(std::string_view field, std::string_view type) {
  if (field.empty()) return std::nullopt;
  if (type == "int" || type == "long" || type == "integer") {
    const std::optional<std::int64_t> value = parse_i64_radix(field, 10);
    if (!value) return std::nullopt;
    return core::PropertyValue(*value);
  }
  if (type == "float" || type == "double") {
    // strtod reads the longest number at the start; the whole field must be that number, and it
    // must not start with white space (strtod would skip it).
    if (field.front() == ' ' || field.front() == '\t' || field.front() == '\n' ||
        field.front() == '\r' || field.front() == '\f' || field.front() == '\v') {
      return std::nullopt;
    }
    const std::string copy(field);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // Hexadecimal forms are strtod's own extension, not a decimal number.
    if (copy.find_first_of("xX") != std::string::npos) return std::nullopt;
    return core::PropertyValue(value);
  }
  if (type == "bool" || type == "boolean") {
    bool yes = field.size() == 4;
    constexpr std::string_view kTrue = "true";
    for (std::size_t i = 0; yes && i < 4; ++i) {
      char c = field[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      yes = c == kTrue[i];
    }
    return core::PropertyValue(yes);
  }
  core::PropertyValue text{core::stored_user_text(std::string(field))};
  if (type.empty()) read_temporal_texts(text);
  return text;
}

ImportCounts import_csv(core::GraphAccess& graph, const CypherValue::List& node_files,
                        const CypherValue::List& relationship_files) {
  CsvImport import(graph);
  for (const CypherValue& entry : node_files) import.node_file(entry);
  for (const CypherValue& entry : relationship_files) import.relationship_file(entry);
  return import.counts();
}

}  // namespace lumivale::apoc
