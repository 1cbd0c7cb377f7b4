// One successful statement's result on standard output: the plan tree first when there is one,
// then a drawn table with its row-count line, one JSON object per row, or CSV.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/backend.h"

namespace lumivale::cli {

// Where the shell writes, and the width tables are fitted to (none: natural widths).
struct ShellOutput {
  std::ostream* out;
  std::ostream* err;
  std::optional<std::size_t> table_width;
};

// Standard output and error; tables fitted when standard output is a terminal of known width.
ShellOutput standard_output();

using Summary = std::vector<std::pair<std::string, PackStreamValue>>;

// Prints one result in `format`; never fails (a value without a JSON form prints its text).
void print_result(const ShellOutput& output, const std::vector<std::string>& columns,
                  const std::vector<std::vector<CypherValue>>& rows, const Summary& summary,
                  const std::optional<CypherValue>& plan, OutputFormat format);
inline void print_result(const ShellOutput& output, const ShellQueryResult& result,
                         OutputFormat format) {
  print_result(output, result.columns, result.rows, result.summary, result.plan, format);
}

// The texts of the update counters in `summary` ("3 nodes created"), in summary order: only the
// nine counter names, integer values of at least 1.
std::vector<std::string> counter_texts(const Summary& summary);

// Appends ", " and the counter texts joined by ", ", or nothing when there are none.
void print_counter_summary(std::string& out, const Summary& summary);

}  // namespace lumivale::cli
