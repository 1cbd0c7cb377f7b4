// Test double; see the header for why it exists and where it may be linked.
#include "tests/tck/fixture_executor.h"

#include <regex>

namespace lumivale::tck {

TckTable FixtureExecutor::execute(const std::string& query, const TckMap&,
                                  std::chrono::milliseconds) {
  static const std::regex kReturn(R"(^\s*RETURN\s+([\s\S]+?)\s+AS\s+(\w+)\s*$)");
  std::smatch m;
  if (!std::regex_match(query, m, kReturn)) {
    throw QueryFailure(ErrorKind::kSyntax, ErrorPhase::kCompile,
                       "the fixture executor runs only RETURN <literal> AS <name>");
  }
  TckTable table;
  table.columns.push_back(m[2]);
  try {
    table.rows.push_back({parse_tck_value(m[1].str())});
  } catch (const TckParseError& e) {
    throw QueryFailure(ErrorKind::kSyntax, ErrorPhase::kCompile,
                       std::string("not a literal: ") + e.what());
  }
  return table;
}

}  // namespace lumivale::tck
