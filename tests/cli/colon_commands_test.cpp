#include "cli/colon_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/shell_loop.h"

namespace lumivale::cli {
namespace {

using Calls = std::vector<std::string>;

// Answers as scripted and records every call; run() fails for statements that contain "fail".
class ScriptedBackend final : public ShellBackend {
 public:
  Calls calls;
  std::optional<std::string> database;
  // The names SHOW DATABASES lists; none makes the listing fail.
  std::optional<std::vector<CypherValue>> listed = std::vector<CypherValue>{};
  std::optional<std::string> use_refusal;
  int names_asked = 0;
  std::atomic<int>* interrupt = nullptr;

  BackendResult<ShellQueryResult> run(std::string_view statement,
                                      const ParameterMap& parameters) override {
    calls.push_back("run:" + std::string(statement));
    if (statement == "SHOW DATABASES") {
      if (!listed) return BackendResult<ShellQueryResult>::failure("no listing here");
      ShellQueryResult r;
      r.columns = {"name"};
      for (const CypherValue& v : *listed) r.rows.push_back({v});
      r.rows.push_back({});  // a row without values is passed over
      return r;
    }
    if (statement.find("fail") != std::string_view::npos) {
      return BackendResult<ShellQueryResult>::failure("boom");
    }
    // Ctrl+C pressed while this statement runs: the flag is set, and the backend's statement
    // fails as a cancelled one does.
    if (statement.find("sleep") != std::string_view::npos && interrupt != nullptr) {
      interrupt->store(2);
      return BackendResult<ShellQueryResult>::failure("query cancelled: its client went away");
    }
    ShellQueryResult r;
    r.columns = {"p"};
    r.rows = {{CypherValue::integer(static_cast<std::int64_t>(parameters.size()))}};
    return r;
  }
  BackendStatus begin() override { return tx("begin"); }
  BackendStatus commit() override { return tx("commit"); }
  BackendStatus rollback() override { return tx("rollback"); }
  void close() override { calls.push_back("close"); }
  BackendStatus use_database(std::string_view name) override {
    calls.push_back("use:" + std::string(name));
    if (use_refusal) return BackendStatus::failure(*use_refusal);
    database = std::string(name);
    return backend_ok();
  }
  std::optional<std::string> current_database() const override {
    const_cast<ScriptedBackend*>(this)->calls.push_back("current_database");
    return database;
  }
  std::string describe_target() const override {
    const_cast<ScriptedBackend*>(this)->calls.push_back("describe_target");
    return "test://here";
  }
  std::vector<std::string> schema_names() override {
    calls.push_back("schema_names");
    ++names_asked;
    return {"Name" + std::to_string(names_asked)};
  }
  GraphCounts graph_counts() override {
    calls.push_back("graph_counts");
    database = database.value_or("learnt");
    return {3, 2};
  }

 private:
  BackendStatus tx(const char* name) {
    calls.push_back(name);
    return backend_ok();
  }
};

struct Shell {
  ScriptedBackend backend;
  std::ostringstream out, err;
  ShellSession session{backend, ShellOutput{&out, &err, std::nullopt}, OutputFormat::Json};

  // Runs one entry; the text the command printed on standard output.
  std::string command(std::string_view entry) {
    out.str("");
    EXPECT_EQ(run_colon_command(session, entry), CommandOutcome::kContinue) << entry;
    return out.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> copy;
    session.names.read([&](const std::vector<std::string>& n) { copy = n; });
    return copy;
  }
};

std::string kind_and_text(const CypherValue& v) {
  switch (v.kind()) {
    case cypher::ValueKind::Null:
      return "null";
    case cypher::ValueKind::Bool:
      return v.as_bool() ? "bool true" : "bool false";
    case cypher::ValueKind::Integer:
      return "int " + std::to_string(v.as_int());
    case cypher::ValueKind::Float: {
      const double d = v.as_float();
      if (std::isnan(d)) return "float nan";
      if (std::isinf(d)) return d > 0 ? "float inf" : "float -inf";
      char buf[64];
      std::snprintf(buf, sizeof buf, "float %.17g", d);
      return buf;
    }
    case cypher::ValueKind::String:
      return "string " + v.as_string();
    default:
      return "other";
  }
}

TEST(ColonCommands, ParamValueTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"true", "bool true"},
      {"TRUE", "bool true"},
      {"fAlSe", "bool false"},
      {"NULL", "null"},
      {"nil", "string nil"},
      {"'it''s'", "string it''s"},
      {"\"a\\nb\"", "string a\\nb"},
      {"''", "string "},
      {"'", "string '"},
      {"'abc\"", "string 'abc\""},
      {"abc", "string abc"},
      {"007", "int 7"},
      {"+5", "int 5"},
      {"-0", "int 0"},
      {"-42", "int -42"},
      {"9223372036854775807", "int 9223372036854775807"},
      {"-9223372036854775808", "int -9223372036854775808"},
      {"9223372036854775808", "float 9.2233720368547758e+18"},
      {"99999999999999999999", "float 1e+20"},
      {"3.14", "float 3.1400000000000001"},
      {"-0.5", "float -0.5"},
      {".5", "float 0.5"},
      {"5.", "float 5"},
      {"1e3", "float 1000"},
      {"1E-2", "float 0.01"},
      {"+2.5e+1", "float 25"},
      {"1e999", "float inf"},
      {"1e-999", "float 0"},
      {"inf", "float inf"},
      {"-Infinity", "float -inf"},
      {"NaN", "float nan"},
      // Outside the decimal grammar: kept as text.
      {"0x1p3", "string 0x1p3"},
      {"nan(1)", "string nan(1)"},
      {"1e", "string 1e"},
      {".", "string ."},
      {"+", "string +"},
      {"-", "string -"},
      {"1 2", "string 1 2"},
      {"12abc", "string 12abc"},
      {"infin", "string infin"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(kind_and_text(parse_param_value(text)), expected) << text;
  }
}

TEST(ColonCommands, ParamSetsReplacesAndReportsBadForms) {
  Shell s;
  EXPECT_EQ(s.command(":param n => 007"), "  $n = 7\n");
  EXPECT_EQ(s.command(":param s=>abc"), "  $s = \"abc\"\n");
  EXPECT_EQ(s.command(":param  n  =>  'x'  "), "  $n = \"x\"\n");
  // Only the first arrow splits.
  EXPECT_EQ(s.command(":param a => b => c"), "  $a = \"b => c\"\n");
  ASSERT_EQ(s.session.parameters.size(), 3u);
  EXPECT_EQ(s.session.parameters.at("n").as_string(), "x");
  EXPECT_EQ(s.session.parameters.at("a").as_string(), "b => c");

  EXPECT_EQ(s.command(":param x =>"), "Invalid value '': empty value\n");
  EXPECT_EQ(s.command(":param x =>   "), "Invalid value '': empty value\n");
  EXPECT_EQ(s.command(":param x 1"), "Usage: :param name => value\n");
  EXPECT_EQ(s.command(":param"),
            "Usage: :param name => value\n  Values: 42, 3.14, 'text', true, false, null\n");
  EXPECT_EQ(s.session.parameters.size(), 3u);
  EXPECT_EQ(s.session.parameters.count("x"), 0u);
}

TEST(ColonCommands, ParamsListAndClear) {
  Shell s;
  EXPECT_EQ(s.command(":params"), "No parameters set. Use :param name => value\n");
  s.command(":param b => TRUE");
  // Only the exact word clears; anything else lists.
  EXPECT_EQ(s.command(":params CLEAR"), "Parameters:\n  $b = true\n");
  EXPECT_EQ(s.command(":params what"), "Parameters:\n  $b = true\n");
  EXPECT_EQ(s.command(":params   clear  "), "Parameters cleared.\n");
  EXPECT_TRUE(s.session.parameters.empty());
  EXPECT_EQ(s.command(":params"), "No parameters set. Use :param name => value\n");
}

TEST(ColonCommands, CommandWordIsExactAndEndsAtAnyWhiteSpace) {
  Shell s;
  const std::vector<std::pair<std::string, std::string>> unknown = {
      {":PARAMS", ":PARAMS"}, {":", ":"},         {":x", ":x"},
      {":quitx", ":quitx"},   {":Help", ":Help"}, {":format:json", ":format:json"},
  };
  for (const auto& [entry, word] : unknown) {
    EXPECT_EQ(s.command(entry),
              "Unknown command '" + word + "'. Type :help for available commands.\n");
  }
  // A tab, an ideographic space and a no-break space cut the word as a blank does.
  EXPECT_EQ(s.command(":format\tcsv"), "Output format set to Csv\n");
  EXPECT_EQ(s.command(":format\u3000json"), "Output format set to Json\n");
  EXPECT_EQ(s.command(":param\u00a0k => 1"), "  $k = 1\n");
  for (const char* quit : {":quit", ":exit", ":q", ":q now"}) {
    EXPECT_EQ(run_colon_command(s.session, quit), CommandOutcome::kQuit) << quit;
  }
  EXPECT_EQ(s.command(":clear"), "\x1b[2J\x1b[H");
}

TEST(ColonCommands, Format) {
  Shell s;
  EXPECT_EQ(s.command(":format"), "Current format: Json\nUsage: :format <table|json|csv>\n");
  EXPECT_EQ(s.command(":format xml"), "Unknown format 'xml'. Valid: table, json, csv\n");
  EXPECT_EQ(s.session.format, OutputFormat::Json);
  EXPECT_EQ(s.command(":format TABLE"), "Output format set to Table\n");
  EXPECT_EQ(s.session.format, OutputFormat::Table);
  EXPECT_EQ(s.command(":format"), "Current format: Table\nUsage: :format <table|json|csv>\n");
}

TEST(ColonCommands, UseLooksTheNameUpFirst) {
  Shell s;
  EXPECT_EQ(s.command(":use"), "No database selected.\n");
  s.backend.listed = std::vector<CypherValue>{CypherValue::integer(1), CypherValue::string("mydb"),
                                              CypherValue::string("other")};
  // The ";" belongs to the argument; the kind must match too.
  EXPECT_EQ(s.command(":use mydb;"),
            "Database 'mydb;' not found. Use SHOW DATABASES to list available databases.\n");
  EXPECT_EQ(s.command(":use 1"),
            "Database '1' not found. Use SHOW DATABASES to list available databases.\n");
  EXPECT_EQ(s.command(":use MYDB"),
            "Database 'MYDB' not found. Use SHOW DATABASES to list available databases.\n");
  EXPECT_EQ(s.backend.calls, (Calls{"current_database", "run:SHOW DATABASES", "run:SHOW DATABASES",
                                    "run:SHOW DATABASES"}));
  s.backend.calls.clear();
  EXPECT_EQ(s.command(":use other"), "Switched to database 'other'.\n");
  EXPECT_EQ(s.backend.calls, (Calls{"run:SHOW DATABASES", "use:other", "schema_names"}));
  EXPECT_EQ(s.names(), (std::vector<std::string>{"Name1"}));
  EXPECT_EQ(s.command(":use"), "Current database: other\n");

  s.backend.use_refusal = "no rights";
  EXPECT_EQ(s.command(":use mydb"), "Error: no rights\n");
  EXPECT_EQ(s.backend.database, "other");
}

TEST(ColonCommands, UseWithoutListingAsksTheBackendDirectly) {
  Shell s;
  s.backend.listed.reset();
  EXPECT_EQ(s.command(":use x"), "Switched to database 'x'.\n");
  EXPECT_EQ(s.backend.calls, (Calls{"run:SHOW DATABASES", "use:x"}));
  s.backend.use_refusal = "Database switching is not supported in embedded mode";
  EXPECT_EQ(s.command(":use y"), "Error: Database switching is not supported in embedded mode\n");
  EXPECT_EQ(s.err.str(), "");
}

TEST(ColonCommands, SourceRunsTheFileAndAsksForNamesWhateverHappened) {
  Shell s;
  EXPECT_EQ(s.command(":source"), "Usage: :source <path.cypher>\n");
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("colon_source_" + std::to_string(::getpid()) + ".cypher");
  std::ofstream(path) << "RETURN $p; RETURN fail; RETURN 3;";
  s.command(":param p => 1");
  s.backend.calls.clear();
  EXPECT_EQ(s.command(":source " + path.string()), "{\"p\":1}\n");
  // The script stops at its failure; the names are asked for all the same.
  EXPECT_EQ(s.backend.calls, (Calls{"run:RETURN $p", "run:RETURN fail", "schema_names"}));
  EXPECT_EQ(s.err.str(), "ERROR: boom\n");
  std::filesystem::remove(path);
  s.backend.calls.clear();
  s.command(":source " + path.string());
  EXPECT_EQ(s.backend.calls, (Calls{"schema_names"}));
}

TEST(ColonCommands, HelpText) {
  Shell s;
  const std::string help = s.command(":help");
  EXPECT_EQ(s.command(":h please"), help);
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 32u);
  ASSERT_EQ(help.back(), '\n');
  EXPECT_EQ(lines.front(), "Commands:");
  EXPECT_EQ(lines.back(), "Enter Cypher queries terminated with ;");
  for (std::size_t i : {10u, 15u, 21u, 27u, 30u}) EXPECT_EQ(lines[i], "") << i;
  // The descriptions, after the first run of two blanks, line up in each block.
  const auto description_column = [&](std::size_t i) {
    const std::string& l = lines[i];
    return l.find_first_not_of(' ', l.find("  ", 2));
  };
  for (std::size_t i = 1; i <= 9; ++i) EXPECT_EQ(description_column(i), 21u) << lines[i];
  for (std::size_t i = 12; i <= 14; ++i) EXPECT_EQ(description_column(i), 21u) << lines[i];
  for (std::size_t i = 23; i <= 26; ++i) EXPECT_EQ(description_column(i), 26u) << lines[i];
  EXPECT_EQ(lines[4], "  :param key => val  Set a query parameter");
  EXPECT_EQ(lines[17], "  CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]");
}

TEST(ShellLoop, StatementsGoOnAfterAFailureAndEndWithOneEmptyLine) {
  Shell s;
  s.session.parameters.insert_or_assign("a", CypherValue::integer(1));
  run_entry_statements(s.session, "RETURN fail; RETURN $a");
  EXPECT_EQ(s.backend.calls, (Calls{"run:RETURN fail", "run:RETURN $a"}));
  EXPECT_EQ(s.err.str(), "ERROR: boom\n");
  const std::string out = s.out.str();
  EXPECT_TRUE(out.starts_with("{\"p\":1}\nReady, took ")) << out;
  EXPECT_TRUE(out.ends_with("s\n\n")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;

  s.out.str("");
  run_entry_statements(s.session, ";");
  EXPECT_EQ(s.out.str(), "\n");
}

// An interrupted statement shows "cancelled" (not its error), and the statements after it in the
// same entry do not run; the next entry runs as usual.
TEST(ShellLoop, AnInterruptedStatementIsCancelledAndTheRestOfItsEntrySkipped) {
  Shell s;
  std::atomic<int> stop{0};
  s.backend.interrupt = &stop;
  s.session.stop = &stop;
  run_entry_statements(s.session, "RETURN 1; CALL sleep(); RETURN 2; CREATE (:X)");
  EXPECT_EQ(s.backend.calls, (Calls{"run:RETURN 1", "run:CALL sleep()"}));
  EXPECT_EQ(s.err.str(), "");
  const std::string out = s.out.str();
  EXPECT_TRUE(out.ends_with("\ncancelled\n\n")) << out;

  stop.store(0);
  s.backend.calls.clear();
  run_entry_statements(s.session, "RETURN 3");
  EXPECT_EQ(s.backend.calls, (Calls{"run:RETURN 3"}));
}

TEST(ShellLoop, TransactionWordsAndNameRefresh) {
  Shell s;
  run_entry_statements(s.session, "begin;\n commit ;ROLLBACK;BEGIN TRANSACTION");
  EXPECT_EQ(s.backend.calls, (Calls{"begin", "commit", "rollback", "run:BEGIN TRANSACTION"}));
  const std::string out = s.out.str();
  EXPECT_TRUE(out.starts_with(
      "Transaction started.\nTransaction committed.\nTransaction rolled back.\n{\"p\":0}\n"
      "Ready, took "))
      << out;

  // Only a statement that may write asks for the names again, and only when it worked.
  s.backend.calls.clear();
  run_entry_statements(s.session, "MATCH (n) RETURN n; CREATE (:Person); CREATE (:fail)");
  EXPECT_EQ(s.backend.calls, (Calls{"run:MATCH (n) RETURN n", "run:CREATE (:Person)",
                                    "schema_names", "run:CREATE (:fail)"}));
  EXPECT_EQ(s.names(), (std::vector<std::string>{"Name1"}));
}

TEST(ShellLoop, ReadyLine) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {nanoseconds(0), "Ready, took 0\u00b5s"},
      {microseconds(250), "Ready, took 250\u00b5s"},
      {nanoseconds(999'999), "Ready, took 999\u00b5s"},
      {microseconds(1000), "Ready, took 1.000ms"},
      {microseconds(1500), "Ready, took 1.500ms"},
      {nanoseconds(1'234'567), "Ready, took 1.235ms"},
      {std::chrono::seconds(12), "Ready, took 12000.000ms"},
  };
  for (const auto& [elapsed, line] : cases) EXPECT_EQ(ready_line(elapsed), line);
}

TEST(ShellLoop, BannerAsksForTheDatabaseAfterTheCounts) {
  Shell s;
  print_banner(s.session);
  EXPECT_EQ(s.backend.calls, (Calls{"describe_target", "graph_counts", "current_database"}));
  EXPECT_EQ(s.out.str(),
            "Lumivale CLI v0.8.2\n"
            "Connected to test://here, database 'learnt' (3 nodes, 2 edges)\n"
            "Type :help for commands, :quit to exit\n\n");

  // Without a database the short form.
  class NoDatabase final : public ShellBackend {
   public:
    BackendResult<ShellQueryResult> run(std::string_view, const ParameterMap&) override {
      return ShellQueryResult{};
    }
    BackendStatus begin() override { return backend_ok(); }
    BackendStatus commit() override { return backend_ok(); }
    BackendStatus rollback() override { return backend_ok(); }
    void close() override {}
    BackendStatus use_database(std::string_view) override { return backend_ok(); }
    std::optional<std::string> current_database() const override { return std::nullopt; }
    std::string describe_target() const override { return "embedded: g.lmvb"; }
    std::vector<std::string> schema_names() override { return {}; }
    GraphCounts graph_counts() override { return {0, 0}; }
  } plain;
  std::ostringstream out, err;
  ShellSession session(plain, ShellOutput{&out, &err, std::nullopt}, OutputFormat::Table);
  print_banner(session);
  EXPECT_EQ(out.str(),
            "Lumivale CLI v0.8.2\nConnected to embedded: g.lmvb (0 nodes, 0 edges)\n"
            "Type :help for commands, :quit to exit\n\n");
}

TEST(ShellLoop, HistoryFilePath) {
  using Env = std::map<std::string, std::string>;
  const auto path = [](const Env& env) {
    return history_file_path([&](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  EXPECT_EQ(path({{"HOME", "/h"}, {"USERPROFILE", "/u"}}), "/h/.lumivale_history");
  EXPECT_EQ(path({{"USERPROFILE", "/u"}}), "/u/.lumivale_history");
  // Set but empty: the current directory, not the other variable.
  EXPECT_EQ(path({{"HOME", ""}, {"USERPROFILE", "/u"}}), ".lumivale_history");
  EXPECT_EQ(path({}), std::nullopt);
}

}  // namespace
}  // namespace lumivale::cli
