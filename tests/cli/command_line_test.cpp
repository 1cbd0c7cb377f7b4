#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lumivale::cli::shell {
namespace {

struct Parsed {
  std::optional<int> status;
  Cli cli;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "lumivale-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out, err;
  p.status = parse_command_line(static_cast<int>(argv.size()), argv.data(), p.cli, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CommandLine, DefaultsAndValuesAsTyped) {
  const Parsed p = parse({"--format", "table"});
  EXPECT_FALSE(p.status.has_value());
  EXPECT_EQ(p.cli.bolt, "bolt://localhost:7690");
  EXPECT_EQ(p.cli.format, "table");
  EXPECT_FALSE(p.cli.no_highlight || p.cli.tls_insecure);
  EXPECT_FALSE(p.cli.file || p.cli.script || p.cli.user || p.cli.password || p.cli.database ||
               p.cli.query);

  const Parsed all =
      parse({"-b", "h:1", "-f", " g.lmvb ", "-s", "s.cypher", "-u", "ann", "-p", "pw", "--format",
             "XML", "-d", "db", "--no-highlight", "--tls-insecure", "RETURN 1; RETURN 2"});
  EXPECT_FALSE(all.status.has_value()) << all.err;
  EXPECT_EQ(all.cli.bolt, "h:1");
  EXPECT_EQ(all.cli.file, " g.lmvb ");
  EXPECT_EQ(all.cli.script, "s.cypher");
  EXPECT_EQ(all.cli.user, "ann");
  EXPECT_EQ(all.cli.password, "pw");
  EXPECT_EQ(all.cli.format, "XML");
  EXPECT_EQ(all.cli.database, "db");
  EXPECT_TRUE(all.cli.no_highlight && all.cli.tls_insecure);
  EXPECT_EQ(all.cli.query, "RETURN 1; RETURN 2");
  EXPECT_EQ(parse({"--query", "RETURN 3"}).cli.query, "RETURN 3");
  EXPECT_EQ(parse({"--query=RETURN 4", "-f", "x"}).cli.query, "RETURN 4");
}

TEST(CommandLine, RejectedCommandLinesExitWithTwo) {
  const std::vector<std::vector<std::string>> rejected = {
      {"--bogus"},
      {"-f", "g.lmvb", "RETURN 1", "RETURN 2"},
      {"-f", "g.lmvb", "--query", "RETURN 1", "RETURN 2"},
      {"--query", "RETURN 1", "--query", "RETURN 2"},
      {"--bolt", "a", "--bolt", "b"},
      {"--format", "json", "--format", "csv"},
      {"--no-highlight", "--no-highlight"},
      {"--tls-insecure", "--tls-insecure"},
      {"-f"},
      {"-f", "g.lmvb", "--format"},
      {"-x"},
      {"-f", "\xFF.lmvb"},
  };
  for (const auto& args : rejected) {
    const Parsed p = parse(args);
    EXPECT_EQ(p.status, 2) << args.front();
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find("Usage: lumivale-cli"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("--help"), std::string::npos);
  }
  // Script and query together are no usage error, nor are a file and an address.
  EXPECT_FALSE(parse({"-s", "a.cypher", "RETURN 1"}).status.has_value());
  EXPECT_FALSE(parse({"-f", "g.lmvb", "-b", "h:1"}).status.has_value());
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    const Parsed p = parse({flag});
    EXPECT_EQ(p.status, 0);
    EXPECT_TRUE(p.out.starts_with("lumivale-cli 0.8.2\n\nLumivale command-line interface\n"))
        << p.out;
    EXPECT_NE(p.out.find("--tls-insecure"), std::string::npos);
    EXPECT_EQ(p.out, help_text());
  }
  for (const char* flag : {"-V", "--version"}) {
    const Parsed p = parse({flag});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "lumivale-cli 0.8.2\n");
  }
}

}  // namespace
}  // namespace lumivale::cli::shell
