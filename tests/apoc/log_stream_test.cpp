// apoc.log.stream over files the test writes and over an installed source of log lines: how a
// text splits into lines (carriage returns before line feeds dropped, no empty line after the last
// line feed), "last" and the positions it keeps, the "file://" prefix, what counts as a file
// (a missing path, a directory and a symbolic link stream the log lines instead), text that is
// not UTF-8, the memory limit, and the source's absence or failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "apoc/log_source.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::testing::apoc_updates;
namespace apoc = lumivale::apoc;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> five_lines() { return {"one", "two", "three", "four", "five"}; }
std::vector<std::string> failing_source() { throw std::runtime_error("lock broken"); }

class ApocLogStream : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("apoc_log_stream_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    apoc::set_log_lines_source(&five_lines);
  }
  void TearDown() override {
    apoc::set_log_lines_source(nullptr);
    fs::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  std::string stream(const std::string& path, const std::string& config = "") {
    return run(graph_, "CALL apoc.log.stream('" + path + "'" + config +
                           ") YIELD lineNo, line RETURN lineNo, line")
        .records;
  }

  fs::path dir_;
  core::GraphStore graph_;
};

TEST_F(ApocLogStream, FileLinesAndLast) {
  struct Case {
    const char* text;
    const char* config;
    const char* expected;
  };
  const Case cases[] = {
      {"a\nb\n", "", R"([0, "a"] [1, "b"])"},
      {"a\r\nb\n", "", R"([0, "a"] [1, "b"])"},
      {"a\n\n", "", R"([0, "a"] [1, ""])"},
      {"a\nb", "", R"([0, "a"] [1, "b"])"},
      {"\n", "", R"([0, ""])"},
      {"", "", ""},
      // Only a carriage return right before a line feed goes.
      {"a\rb\r", "", "[0, \"a\rb\r\"]"},
      {"1\n2\n3\n4\n5\n", ", {last: 2}", R"([3, "4"] [4, "5"])"},
      {"a\nb\n", ", {last: 1}", R"([1, "b"])"},
      {"a\nb\n", ", {last: 10}", R"([0, "a"] [1, "b"])"},
      {"a\nb\n", ", {last: 0}", ""},
      {"a\nb\n", ", {last: -3}", ""},
      // A "last" that is not an Integer, and a config that is not a Map or fails, keep all.
      {"a\nb\n", ", {last: 1.5}", R"([0, "a"] [1, "b"])"},
      {"a\nb\n", ", {last: '1'}", R"([0, "a"] [1, "b"])"},
      {"a\nb\n", ", 1", R"([0, "a"] [1, "b"])"},
      {"a\nb\n", ", {last: 1 / 0}", R"([0, "a"] [1, "b"])"},
      {"héllo ✓\n", "", R"([0, "héllo ✓"])"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = write("f" + std::to_string(n++) + ".log", c.text);
    EXPECT_EQ(stream(path, c.config), c.expected) << c.text << c.config;
  }
}

TEST_F(ApocLogStream, PathsAndWhatCountsAsAFile) {
  const std::string file = write("x.log", "x\n");
  fs::create_directories(dir_ / "sub");
  fs::create_symlink(file, dir_ / "link.log");
  const std::string log_lines =
      R"([0, "one"] [1, "two"] [2, "three"] [3, "four"] [4, "five"])";
  struct Case {
    std::string path;
    const char* expected;
  };
  const Case cases[] = {
      {file, R"([0, "x"])"},
      {"file://" + file, R"([0, "x"])"},
      {(dir_ / "missing.log").string(), log_lines.c_str()},
      {"nosuchfile", log_lines.c_str()},
      {(dir_ / "sub").string(), log_lines.c_str()},
      {(dir_ / "link.log").string(), log_lines.c_str()},
      // Only a leading "file://" is a prefix; "://" elsewhere is part of the path.
      {"x://" + file, log_lines.c_str()},
      {"file://", log_lines.c_str()},
  };
  for (const Case& c : cases) EXPECT_EQ(stream(c.path), c.expected) << c.path;
  EXPECT_EQ(stream("nosuchfile", ", {last: 2}"), R"([3, "four"] [4, "five"])");
  // The path column is the argument as passed, prefix included, for files and log lines alike.
  EXPECT_EQ(run(graph_, "UNWIND ['file://" + file + "', 'nosuchfile'] AS p "
                        "CALL apoc.log.stream(p, {last: 1}) YIELD path RETURN path")
                .records,
            "[\"file://" + file + "\"] [\"nosuchfile\"]");
}

TEST_F(ApocLogStream, SourcesAndErrors) {
  const std::string latin1 = write("latin1.log", "caf\xe9\n");
  const std::string good = write("good.log", "g\n");
  const std::string prefix = "error: runtime error: apoc.log.stream: cannot read '";
  EXPECT_EQ(stream(latin1), prefix + latin1 + "': Invalid or incomplete multibyte or wide character");
  EXPECT_EQ(stream("file://" + latin1),
            prefix + latin1 + "': Invalid or incomplete multibyte or wide character");
  // The first error ends the call, taking the rows of earlier input rows with it.
  EXPECT_EQ(run(graph_, "UNWIND ['" + good + "', '" + latin1 +
                            "'] AS p CALL apoc.log.stream(p) YIELD line RETURN line")
                .records,
            prefix + latin1 + "': Invalid or incomplete multibyte or wide character");
  EXPECT_EQ(run(graph_, "UNWIND [null, 5] AS p CALL apoc.log.stream(p) YIELD line RETURN line")
                .records,
            "");
  EXPECT_EQ(run(graph_, "CALL apoc.log.stream() YIELD line RETURN line").records,
            "error: semantic error: apoc.log.stream is missing argument 1");
  {
    const std::uint64_t before = core::memory_limit();
    core::set_memory_limit(1);
    const std::string got = stream(good);
    core::set_memory_limit(before);
    EXPECT_TRUE(got.starts_with("error: runtime error: query exceeded server memory limit")) << got;
  }
  apoc::set_log_lines_source(&failing_source);
  EXPECT_EQ(stream("nosuchfile"), "");
  apoc::set_log_lines_source(nullptr);
  EXPECT_EQ(stream("nosuchfile"), "");
  EXPECT_EQ(stream(good), R"([0, "g"])");
}

TEST_F(ApocLogStream, TextLinesAndTail) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}}, {"a\n\n", {"a", ""}}, {"", {}},
      {"\r\n", {""}},           {"a\r", {"a\r"}},     {"\n\nx", {"", "", "x"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> got = apoc::log_text_lines(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
  }
  EXPECT_EQ(apoc::log_tail_skip(5, std::nullopt), 0u);
  EXPECT_EQ(apoc::log_tail_skip(5, 2), 3u);
  EXPECT_EQ(apoc::log_tail_skip(5, 5), 0u);
  EXPECT_EQ(apoc::log_tail_skip(5, INT64_MAX), 0u);
  EXPECT_EQ(apoc::log_tail_skip(5, 0), 5u);
  EXPECT_EQ(apoc::log_tail_skip(5, INT64_MIN), 5u);
}

}  // namespace
