// Command line, input loading and the report; scenario work is in scenario_runner.cpp.
#include "tests/tck/tck_main.h"

#include <charconv>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/tck/gherkin.h"
#include "tests/tck/scenario_runner.h"
#include "tests/test_time_scale.h"

namespace lumivale::tck {
namespace {

constexpr const char* kUsage =
    "usage: lumivale-tck [FEATURES_DIR] [--graphs DIR] [--expected FILE] [--only ID_PREFIX]\n"
    "                    [--timeout-ms N] [--list-failing]\n";

struct Options {
  std::filesystem::path features = "../shared/tck/features";
  std::optional<std::filesystem::path> graphs;
  std::filesystem::path expected = "tests/tck/expected-failures.txt";
  std::string only;
  long timeout_ms = 10'000;
  bool list_failing = false;
};

// Returns nothing after printing a usage error.
std::optional<Options> parse_options(int argc, char** argv, std::ostream& err) {
  Options o;
  bool have_features = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) {
        err << "lumivale-tck: " << arg << " needs a value\n" << kUsage;
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--graphs" || arg == "--expected" || arg == "--only" || arg == "--timeout-ms") {
      const auto v = value();
      if (!v) return std::nullopt;
      if (arg == "--graphs") o.graphs = *v;
      if (arg == "--expected") o.expected = *v;
      if (arg == "--only") o.only = *v;
      if (arg == "--timeout-ms") {
        const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), o.timeout_ms);
        if (ec != std::errc{} || end != v->data() + v->size() || o.timeout_ms <= 0) {
          err << "lumivale-tck: --timeout-ms needs a positive number\n" << kUsage;
          return std::nullopt;
        }
      }
    } else if (arg == "--list-failing") {
      o.list_failing = true;
    } else if (arg == "--help" || arg == "-h") {
      err << kUsage;
      return std::nullopt;
    } else if (!arg.starts_with("-") && !have_features) {
      o.features = arg;
      have_features = true;
    } else {
      err << "lumivale-tck: unexpected argument " << arg << "\n" << kUsage;
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

int tck_main(int argc, char** argv, const ExecutorFactory& make_executor, std::ostream& out,
             std::ostream& err) {
  const std::optional<Options> options = parse_options(argc, argv, err);
  if (!options) return 2;

  std::vector<Feature> features;
  try {
    features = load_features(options->features);
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  std::set<std::string> known_ids;
  for (const Feature& f : features)
    for (const Scenario& s : f.scenarios) known_ids.insert(s.id);

  if (!make_executor) {
    err << "lumivale-tck: read " << known_ids.size() << " scenarios from " << features.size()
        << " feature files, but this build has no query executor yet (the engine adapter over "
           "the session API is not built), so no scenario can run\n";
    return 1;
  }

  std::string expected_text;
  try {
    expected_text = platform::read_file(options->expected);
  } catch (const std::exception& e) {
    err << "lumivale-tck: cannot read the expectations file " << options->expected.string() << ": "
        << e.what() << "\n";
    return 1;
  }
  const Expectations expectations =
      parse_expectations(expected_text, options->expected.string(), known_ids);

  RunOptions run_options;
  if (options->graphs) {
    run_options.graphs_dir = *options->graphs;
  } else {
    // The graphs directory is the features directory's sibling.
    std::filesystem::path dir = options->features.lexically_normal();
    if (dir.filename().empty()) dir = dir.parent_path();  // a trailing slash
    run_options.graphs_dir = dir.parent_path() / "graphs";
  }
  run_options.timeout = test_time::scaled(std::chrono::milliseconds(options->timeout_ms));

  std::vector<ScenarioResult> results;
  const std::unique_ptr<Executor> executor = make_executor();
  for (const Feature& f : features) {
    for (const Scenario& s : f.scenarios) {
      if (!s.id.starts_with(options->only)) continue;
      results.push_back(run_scenario(s, *executor, run_options));
    }
  }
  if (!options->only.empty() && results.empty()) {
    err << "lumivale-tck: no scenario id starts with " << options->only << "\n";
    return 1;
  }

  const RunReport report = judge_run(results, expectations, options->expected.filename().string());
  if (options->list_failing) {
    for (const ScenarioResult& r : results)
      if (r.outcome != Outcome::kPassed) out << r.id << " " << r.detail << "\n";
  }
  for (const std::string& line : report.lines) out << line << "\n";
  out.flush();
  return report.ok ? 0 : 1;
}

}  // namespace lumivale::tck
