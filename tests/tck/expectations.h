// The expectations file (one "<id> <reason>" per line for every scenario that fails or is
// skipped) and the verdict of a run against it: regressions, stale entries, bad lines.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::tck {

struct ExpectedEntry {
  std::string id;
  std::string reason;
  int line = 0;
};

struct Expectations {
  std::vector<ExpectedEntry> entries;
  // "<file>:<line>: <problem>" for a line without id and reason, an unknown or a repeated id.
  std::vector<std::string> errors;

  const ExpectedEntry* find(std::string_view id) const;
};

// Reads the file's text; `file` names it in errors, `known_ids` are every scenario id of the
// features read (the whole set, also under --only, so a typo is caught on every run).
Expectations parse_expectations(std::string_view text, const std::string& file,
                                const std::set<std::string>& known_ids);

enum class Outcome { kPassed, kFailed, kSkipped };

struct ScenarioResult {
  std::string id;
  std::string title;
  Outcome outcome = Outcome::kPassed;
  std::string detail;  // the first difference, or the reason for a skip
};

struct RunReport {
  std::vector<std::string> lines;  // ends with "N passed, N failed, N skipped"
  int passed = 0, failed = 0, skipped = 0;
  int regressions = 0, stale = 0;
  bool ok = false;  // no regression, no stale entry, no bad line
};

// Judges `results` (the scenarios that ran; under --only just those) against the expectations:
// listed entries of scenarios that did not run are not judged. `file_name` is what the
// "PASSES NOW" and "REGRESSION" lines tell the reader to edit.
RunReport judge_run(const std::vector<ScenarioResult>& results, const Expectations& expectations,
                    const std::string& file_name);

}  // namespace lumivale::tck
