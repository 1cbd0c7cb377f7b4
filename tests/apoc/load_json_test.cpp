// apoc.load.json and apoc.load.jsonArray over files the test writes: documents, arrays spread,
// the JSON Lines fallback (CRLF, blank lines) and its absence, the reader's exact texts, nesting
// limits, numbers at the edges, the local-file rule and the import directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cypher/csv/external_access.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::testing::apoc_updates;
namespace fs = std::filesystem;

namespace {

class ApocLoadJson : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("apoc_load_json_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  fs::path dir_;
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(ApocLoadJson, DocumentsLinesAndErrors) {
  const std::string array = write("array.json", "[1, 2, 3]");
  const std::string empty_array = write("empty_array.json", " [] ");
  const std::string object = write("object.json", R"({"b": 1, "a": 2, "a": 3})");
  const std::string lines = write("lines.jsonl", "{\"a\": 1}\r\n\r\n  \t\r\n[1,2]\r\n[3]\n\"s\"");
  const std::string two_arrays = write("two.json", "[1,2]\n[3]\n");
  const std::string empty = write("empty.json", "");
  const std::string blank = write("blank.json", " \n\t\r\n");
  const std::string bad_line = write("bad.jsonl", "{\"a\": 1}\n{\"a\": }\n");
  const std::string deep_ok = write("deep127.json", nested(127));
  const std::string deep_bad = write("deep128.json", nested(128));
  const std::string numbers = write(
      "numbers.json",
      "[18446744073709551615, 9223372036854775807, -9223372036854775808, -9223372036854775809, "
      "-0, 1.0]");
  const std::string latin1 = write("latin1.json", "\"caf\xe9\"");
  const std::string missing = (dir_ / "missing.json").string();

  const auto json = [](const std::string& path) {
    return "CALL apoc.load.json('" + path + "') YIELD value RETURN value";
  };
  const auto json_array = [](const std::string& path) {
    return "CALL apoc.load.jsonArray('" + path + "') YIELD value RETURN value";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {json(array), "[1] [2] [3]"},
      {json_array(array), "[1] [2] [3]"},
      {json(empty_array), ""},
      {json_array(empty_array), ""},
      {json(object), "[{a: 3, b: 1}]"},
      {json_array("file://" + object), "[{a: 3, b: 1}]"},
      // Not one value: JSON Lines, one value per line, arrays kept whole.
      {json(lines), R"([{a: 1}] [[1, 2]] [[3]] ["s"])"},
      {json(two_arrays), "[[1, 2]] [[3]]"},
      {json_array(two_arrays), "error: runtime error: invalid JSON: trailing characters at line 2 column 1"},
      {json(empty), ""},
      {json(blank), ""},
      {json_array(empty), "error: runtime error: invalid JSON: EOF while parsing a value at line 1 column 0"},
      {json(bad_line),
       "error: runtime error: apoc.load.json: invalid JSON: expected value at line 1 column 7"},
      {json(deep_ok), "[" + nested(126) + "]"},
      {json_array(deep_bad),
       "error: runtime error: invalid JSON: recursion limit exceeded at line 1 column 128"},
      {json(numbers), "[18446744073709551616.0] [9223372036854775807] [-9223372036854775808] "
                      "[-9223372036854775808.0] [-0.0] [1.0]"},
      {json(missing),
       "error: runtime error: apoc.load.json: cannot open '" + missing + "': No such file or directory"},
      {json_array("file://" + missing),
       "error: runtime error: cannot open '" + missing + "': No such file or directory"},
      {json(latin1), "error: runtime error: apoc.load.json: cannot open '" + latin1 +
                         "': Invalid or incomplete multibyte or wide character"},
      {"CALL apoc.load.json('file://') YIELD value RETURN value",
       "error: runtime error: apoc.load.json: cannot open '': No such file or directory"},
      // Only local files; a non-String path gives nothing; an error drops earlier rows.
      {json("http://x/y.json"),
       "error: semantic error: apoc.load.json supports local files only (same policy as LOAD CSV)"},
      {json("FILE://" + array),
       "error: semantic error: apoc.load.json supports local files only (same policy as LOAD CSV)"},
      {json_array("s3://b/k"), "error: semantic error: apoc.load.jsonArray supports local files only"},
      {"UNWIND [null, 42] AS p CALL apoc.load.json(p) YIELD value RETURN value", ""},
      {"UNWIND ['" + array + "', '" + missing + "'] AS p CALL apoc.load.json(p) YIELD value RETURN value",
       "error: runtime error: apoc.load.json: cannot open '" + missing + "': No such file or directory"},
      {"UNWIND ['" + array + "', '" + object + "'] AS p CALL apoc.load.json(p, '$.x', {}) YIELD value "
       "RETURN p = '" + object + "', value",
       "[false, 1] [false, 2] [false, 3] [true, {a: 3, b: 1}]"},
      {"CALL apoc.load.jsonArray()", "error: semantic error: apoc.load.jsonArray is missing argument 1"},
  };
  for (const auto& [query, expected] : cases) run_case({{}, query.c_str(), expected.c_str()});
}

// Where the server confines files to an import directory, paths are placed inside it.
TEST_F(ApocLoadJson, ConfinedToTheImportDirectory) {
  fs::create_directories(dir_ / "import");
  write("import/in.json", "[1]");
  write("outside.json", "[2]");
  const csv::ExternalAccessPolicyScope confined{{dir_ / "import", true, true, std::nullopt}};
  run_cases({
      {{}, "CALL apoc.load.json('in.json') YIELD value RETURN value", "[1]"},
      {{}, "CALL apoc.load.jsonArray('file:///in.json') YIELD value RETURN value", "[1]"},
      {{}, "CALL apoc.load.json('../outside.json') YIELD value RETURN value",
       "error: runtime error: apoc.load.json: ../outside.json is outside the import directory"},
  });
}

}  // namespace
