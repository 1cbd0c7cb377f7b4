#include "cli/display/result_display.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <iostream>
#include <string_view>

#include "cli/display/csv_output.h"
#include "cli/display/json_lines.h"
#include "cli/display/plan_tree.h"
#include "cli/display/table.h"
#include "cypher/values/fmt_value.h"
#include "platform/console.h"

namespace lumivale::cli {
namespace {

constexpr std::string_view kCounterNames[] = {
    "nodes_created",         "nodes_deleted",  "relationships_created",
    "relationships_deleted", "properties_set", "labels_added",
    "labels_removed",        "indexes_added",  "indexes_removed"};

bool is_counter_name(std::string_view name) {
  for (std::string_view counter : kCounterNames) {
    if (name == counter) return true;
  }
  return false;
}

void write_out(std::ostream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

std::optional<OutputFormat> OutputFormat::parse(std::string_view text) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  if (lowered == "table") return OutputFormat(Table);
  if (lowered == "json") return OutputFormat(Json);
  if (lowered == "csv") return OutputFormat(Csv);
  return std::nullopt;
}

std::string_view OutputFormat::name() const {
  switch (kind_) {
    case Json:
      return "Json";
    case Csv:
      return "Csv";
    default:
      return "Table";
  }
}

ShellOutput standard_output() {
  ShellOutput output{&std::cout, &std::cerr, std::nullopt};
  if (platform::stdout_is_terminal()) output.table_width = platform::terminal_columns();
  return output;
}

std::vector<std::string> counter_texts(const Summary& summary) {
  std::vector<std::string> texts;
  for (const auto& [name, value] : summary) {
    if (!is_counter_name(name) || value.kind() != server::packstream::PackStreamKind::Integer ||
        value.as_int() < 1) {
      continue;
    }
    std::string text = std::to_string(value.as_int());
    text += ' ';
    for (char c : name) text += c == '_' ? ' ' : c;
    texts.push_back(std::move(text));
  }
  return texts;
}

void print_counter_summary(std::string& out, const Summary& summary) {
  for (const std::string& text : counter_texts(summary)) {
    out += ", ";
    out += text;
  }
}

void print_result(const ShellOutput& output, const std::vector<std::string>& columns,
                  const std::vector<std::vector<CypherValue>>& rows, const Summary& summary,
                  const std::optional<CypherValue>& plan, OutputFormat format) {
  std::ostream& out = *output.out;
  std::string text;
  if (plan) {
    text += "Query Plan:\n";
    render_plan_tree(text, *plan);
    text += '\n';
  }
  if (columns.empty() && rows.empty()) {
    const std::vector<std::string> counters = counter_texts(summary);
    for (std::size_t i = 0; i < counters.size(); ++i) {
      if (i > 0) text += ", ";
      text += counters[i];
    }
    if (!counters.empty()) text += '\n';
    write_out(out, text);
    out.flush();
    return;
  }
  switch (format) {
    case OutputFormat::Json: {
      const std::vector<std::size_t> order = json_member_order(columns);
      for (const std::vector<CypherValue>& row : rows) {
        write_json_row(text, columns, order, row);
        if (text.size() >= 1 << 16) {
          write_out(out, text);
          text.clear();
        }
      }
      write_out(out, text);
      break;
    }
    case OutputFormat::Csv: {
      write_out(out, text);
      CsvWriter csv(out);
      csv.write_record(columns);
      for (const std::vector<CypherValue>& row : rows) csv.write_row(row);
      csv.flush();
      break;
    }
    default: {
      std::vector<std::vector<std::string>> cells;
      cells.reserve(rows.size());
      for (const std::vector<CypherValue>& row : rows) {
        std::vector<std::string>& line = cells.emplace_back();
        line.reserve(row.size());
        for (const CypherValue& value : row) line.push_back(cypher::values::fmt_value(value));
      }
      render_table(text, columns, cells, output.table_width, &out);
      text += rows.size() == 1 ? "1 row" : std::to_string(rows.size()) + " rows";
      print_counter_summary(text, summary);
      text += '\n';
      write_out(out, text);
    }
  }
  out.flush();
}

}  // namespace lumivale::cli
