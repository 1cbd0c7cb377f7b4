// Runs one scenario's steps against an executor and decides pass, fail or skip with the first
// difference; a scenario never takes the run down with it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/tck/executor.h"
#include "tests/tck/expectations.h"
#include "tests/tck/gherkin.h"

namespace lumivale::tck {

struct RunOptions {
  std::filesystem::path graphs_dir;  // holds <name>/<name>.json for "Given the <name> graph"
  std::chrono::milliseconds timeout{10'000};
};

// The reason the scenario is skipped (tagged @ignore, or a step the runner does not know, named
// in full), or nothing when every step is supported.
std::optional<std::string> skip_reason(const Scenario& scenario);

// True when an engine error of `kind` satisfies the scenarios' error class `tck_class`
// (SyntaxError, TypeError, ...). Unknown classes match nothing.
bool error_class_matches(const std::string& tck_class, ErrorKind kind);

// Runs the scenario on a fresh database of `executor`. Any exception ends this scenario only.
ScenarioResult run_scenario(const Scenario& scenario, Executor& executor,
                            const RunOptions& options);

}  // namespace lumivale::tck
