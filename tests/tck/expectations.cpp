// Keeping the expectations file exact: anything unlisted that does not pass is a regression, and
// anything listed that passes must be removed, so the file never drifts from the truth.
#include "tests/tck/expectations.h"

#include <map>

namespace lumivale::tck {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

const ExpectedEntry* Expectations::find(std::string_view id) const {
  for (const ExpectedEntry& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

Expectations parse_expectations(std::string_view text, const std::string& file,
                                const std::set<std::string>& known_ids) {
  Expectations out;
  std::map<std::string, int> first_line;
  int line_no = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = trim(text.substr(pos, end - pos));
    ++line_no;
    pos = end + 1;
    if (line.empty() || line.front() == '#') {
      if (end == text.size()) break;
      continue;
    }
    const std::string where = file + ":" + std::to_string(line_no) + ": ";
    const std::size_t space = line.find_first_of(" \t");
    const std::string id(line.substr(0, space));
    const std::string reason(space == std::string_view::npos ? "" : trim(line.substr(space)));
    if (reason.empty()) {
      out.errors.push_back(where + "no reason given for " + id);
    } else if (!known_ids.count(id)) {
      out.errors.push_back(where + "unknown scenario id " + id);
    } else if (auto [it, fresh] = first_line.emplace(id, line_no); !fresh) {
      out.errors.push_back(where + "scenario id " + id + " repeated (first on line " +
                           std::to_string(it->second) + ")");
    } else {
      out.entries.push_back(ExpectedEntry{id, reason, line_no});
    }
    if (end == text.size()) break;
  }
  return out;
}

RunReport judge_run(const std::vector<ScenarioResult>& results, const Expectations& expectations,
                    const std::string& file_name) {
  RunReport report;
  std::vector<std::string> tail;
  for (const ScenarioResult& r : results) {
    const bool listed = expectations.find(r.id) != nullptr;
    switch (r.outcome) {
      case Outcome::kPassed:
        ++report.passed;
        if (listed) {
          ++report.stale;
          report.lines.push_back("PASSES NOW " + r.id + ": remove it from " + file_name);
        }
        break;
      case Outcome::kFailed:
        ++report.failed;
        report.lines.push_back("FAIL " + r.id + " " + r.title + ": " + r.detail +
                               (listed ? " (expected)" : ""));
        if (!listed) {
          ++report.regressions;
          tail.push_back("REGRESSION " + r.id + ": fails and is not listed in " + file_name);
        }
        break;
      case Outcome::kSkipped:
        ++report.skipped;
        if (!listed) {
          ++report.regressions;
          report.lines.push_back("SKIP " + r.id + " " + r.title + ": " + r.detail);
          tail.push_back("REGRESSION " + r.id + ": skipped and is not listed in " + file_name);
        }
        break;
    }
  }
  report.lines.insert(report.lines.end(), tail.begin(), tail.end());
  report.lines.insert(report.lines.end(), expectations.errors.begin(), expectations.errors.end());
  report.lines.push_back(std::to_string(report.passed) + " passed, " +
                         std::to_string(report.failed) + " failed, " +
                         std::to_string(report.skipped) + " skipped");
  report.ok = report.regressions == 0 && report.stale == 0 && expectations.errors.empty();
  return report;
}

}  // namespace lumivale::tck
