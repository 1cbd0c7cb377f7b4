#include "bench/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace lumivale::bench {
namespace {

struct Parsed {
  std::optional<int> status;
  Cli cli;
  std::string out, err;
};

Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "lumivale-bench");
  Parsed p;
  std::ostringstream out, err;
  p.status = parse_command_line(static_cast<int>(args.size()), args.data(), p.cli, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(BenchCommandLine, DefaultsAndTypedValues) {
  const Parsed none = parse({});
  ASSERT_FALSE(none.status) << none.err;
  EXPECT_EQ(none.cli.variant, "small");
  EXPECT_EQ(none.cli.duration, 10.0);
  EXPECT_EQ(none.cli.warmup, 3u);
  EXPECT_EQ(none.cli.concurrency, 1u);
  EXPECT_EQ(none.cli.host, "127.0.0.1");
  EXPECT_EQ(none.cli.port, 7690);
  EXPECT_FALSE(none.cli.groups || none.cli.auth || none.cli.server_pid || none.cli.output);
  EXPECT_FALSE(none.cli.list_queries);

  const Parsed set = parse({"--variant", "huge", "--duration", "1e1", "--warmup", "+7",
                            "--concurrency", "4294967295", "--port", "65535", "--server-pid", "0",
                            "-o", "r.json", "--groups", "", "--auth", "a:b"});
  ASSERT_FALSE(set.status) << set.err;
  EXPECT_EQ(set.cli.variant, "huge");  // judged by the measuring run, not the parser
  EXPECT_EQ(set.cli.duration, 10.0);
  EXPECT_EQ(set.cli.warmup, 7u);
  EXPECT_EQ(set.cli.concurrency, 4294967295u);
  EXPECT_EQ(set.cli.port, 65535);
  EXPECT_EQ(set.cli.server_pid, 0u);
  EXPECT_EQ(set.cli.output, "r.json");
  EXPECT_EQ(set.cli.groups, "");
  EXPECT_EQ(set.cli.auth, "a:b");
  EXPECT_EQ(parse({"--output", "x", "--duration", "2.5"}).cli.output, "x");
  EXPECT_EQ(parse({"--duration", "2.5"}).cli.duration, 2.5);
  EXPECT_EQ(parse({"--duration", "0"}).cli.duration, 0.0);
}

TEST(BenchCommandLine, RefusalsEndWithStatusTwo) {
  const std::vector<std::vector<const char*>> refused = {
      {"--port", "65536"},          {"--port", "-1"},
      {"--warmup", "-1"},           {"--warmup", "x"},
      {"--concurrency", "4294967296"}, {"--server-pid", "4294967296"},
      {"--duration=-1"},            {"--duration", "inf"},
      {"--duration", "nan"},        {"--duration", "18446744073709551616"},
      {"--duration", "abc"},        {"--list-queries", "extra"},
      {"--bogus"},                  {"--port"},
      {"--port", "1", "--port", "2"},
  };
  for (const auto& args : refused) {
    const Parsed p = parse(args);
    EXPECT_EQ(p.status, 2) << args[0];
    EXPECT_NE(p.err.find("Usage: lumivale-bench"), std::string::npos) << p.err;
    EXPECT_TRUE(p.out.empty());
  }
  EXPECT_NE(parse({"--duration=-1"}).err.find("--duration must be a finite number of seconds from 0"),
            std::string::npos);
}

TEST(BenchCommandLine, HelpAndVersionOnStandardOutput) {
  const Parsed version = parse({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lumivale-bench 0.8.2\n");
  const Parsed help = parse({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("lumivale-bench 0.8.2\n", 0), 0u);
  for (const char* text : {"Lumivale benchmark and import tool", "--duration DURATION",
                           "Measurement duration per query (seconds) [default: 10]",
                           "-o,--output OUTPUT", "Bolt port [default: 7690]"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // The options are listed in their table order.
  EXPECT_LT(help.out.find("--variant"), help.out.find("--duration"));
  EXPECT_LT(help.out.find("--list-queries"), help.out.find("--host"));
  EXPECT_LT(help.out.find("--server-pid"), help.out.find("--output"));
  EXPECT_LT(help.out.find("--output"), help.out.find("--import"));
  EXPECT_LT(help.out.find("--import"), help.out.find("--download "));
  EXPECT_LT(help.out.find("--format"), help.out.find("--download-dir"));
}

TEST(BenchCommandLine, DatasetOptions) {
  const Parsed none = parse({});
  EXPECT_FALSE(none.cli.import || none.cli.download || none.cli.download_dir);
  EXPECT_EQ(none.cli.format, "cypher");
  EXPECT_EQ(none.cli.dataset_url, "https://data.lumivale.dev/benchmark");
  const Parsed given = parse({"--import", "my.cypher", "--download", "tiny", "--format", "json",
                              "--download-dir", "cache/", "--dataset-url", "http://127.0.0.1:9/b"});
  ASSERT_FALSE(given.status) << given.err;
  // The texts are the modes' to judge.
  EXPECT_EQ(given.cli.import, "my.cypher");
  EXPECT_EQ(given.cli.download, "tiny");
  EXPECT_EQ(given.cli.format, "json");
  EXPECT_EQ(given.cli.download_dir, "cache/");
  EXPECT_EQ(given.cli.dataset_url, "http://127.0.0.1:9/b");
  const Parsed help = parse({"--help"});
  for (const char* text :
       {"Download social-graph dataset and exit (variant: small, medium, large)",
        "Import a .cypher file and exit (no benchmarking)",
        "Output directory for downloaded datasets [default: benchmarks/data/dataset_cache]",
        "Base URL of the dataset host [default: https://data.lumivale.dev/benchmark]",
        "[default: cypher]"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(parse({"--download"}).status, 2);
}

TEST(BenchCommandLine, AuthSplitsAtTheFirstColon) {
  using Pair = std::pair<std::string, std::string>;
  const std::pair<const char*, Pair> cases[] = {
      {"admin:pw", {"admin", "pw"}}, {"admin:p:w", {"admin", "p:w"}}, {"admin", {"admin", ""}},
      {"admin:", {"admin", ""}},     {":pw", {"", "pw"}},             {"", {"", ""}},
  };
  for (const auto& [value, pair] : cases) EXPECT_EQ(parse_auth(std::string(value)), pair) << value;
  EXPECT_EQ(parse_auth(std::nullopt), std::nullopt);

  // Without --auth the environment supplies the pair; --auth wins over it.
  ::setenv("LUMIVALE_BENCH_AUTH", "env:secret", 1);
  EXPECT_EQ(credentials(parse({}).cli), Pair("env", "secret"));
  EXPECT_EQ(credentials(parse({"--auth", "cli:pw"}).cli), Pair("cli", "pw"));
  ::unsetenv("LUMIVALE_BENCH_AUTH");
  EXPECT_EQ(credentials(parse({}).cli), Pair("", ""));
}

}  // namespace
}  // namespace lumivale::bench
