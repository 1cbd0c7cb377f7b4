// The layering check on small trees of its own: each include form, written the wrong way, must
// make the check fail and name the file and line; written the right way, it must pass.
#include "tests/layering/layers_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/temp_dir.h"

namespace lumivale::layering {
namespace {

namespace fs = std::filesystem;

// Libraries base < upper < side1, side2 (neighbours) < joined1 + joined2 (one room); upper has
// inner floors ".", "low", "high".
constexpr std::string_view kLayers =
    "[libraries]\n"
    "base\n"
    "upper\n"
    "side1 side2\n"
    "joined1 + joined2\n"
    "\n"
    "[upper]\n"
    ".\n"
    "low\n"
    "high\n";

// Files every tree holds; the cases include them.
constexpr std::string_view kTargets[] = {"base/b.h",
                                         "base/sub/deep.h",
                                         "upper/u.h",
                                         "upper/low/l.h",
                                         "upper/high/h.h",
                                         "upper/other/o.h",
                                         "side1/s1.h",
                                         "side2/s2.h",
                                         "joined1/j1.h",
                                         "joined2/j2.h",
                                         "tests/helper.h",
                                         "benchmarks/bench_util.h",
                                         "build/CMakeCache.txt"};

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

struct Case {
  const char* name;
  const char* file;        // the including file, relative to the tree's root
  const char* include;     // its include line (line 2 of the file)
  bool breaks;             // whether the check must fail
  const char* extra = "";  // lines added to LAYERS
};

const Case kCases[] = {
    // Between libraries, each spelling of one include.
    {"QuotedDown", "upper/x.cpp", "#include \"base/b.h\"", false},
    {"QuotedUp", "base/x.cpp", "#include \"upper/u.h\"", true},
    {"RelativeDown", "upper/x.cpp", "#include \"../base/b.h\"", false},
    {"RelativeUp", "base/sub/x.cpp", "#include \"../../upper/u.h\"", true},
    {"AngleDown", "upper/x.cpp", "#include <base/b.h>", false},
    {"AngleUp", "base/x.cpp", "#include <upper/u.h>", true},
    {"SpacedAfterHashUp", "base/x.cpp", "#  include \"upper/u.h\"", true},
    {"IndentedHashUp", "base/x.cpp", "  #include \"upper/u.h\"", true},
    {"TabNoSpaceUp", "base/x.cpp", "#\tinclude\"upper/u.h\"", true},
    {"HeaderUp", "base/x.h", "#include \"upper/u.h\"", true},
    {"IncFileUp", "base/x.inc", "#include \"upper/u.h\"", true},
    {"SameFolderRelative", "base/sub/x.cpp", "#include \"deep.h\"", false},
    {"Neighbour", "side1/x.cpp", "#include \"side2/s2.h\"", true},
    {"RelativeNeighbour", "side1/x.cpp", "#include \"../side2/s2.h\"", true},
    {"SameRoom", "joined1/x.cpp", "#include \"joined2/j2.h\"", false},
    // Inner floors of one library.
    {"InnerDown", "upper/high/x.cpp", "#include \"upper/low/l.h\"", false},
    {"InnerUp", "upper/low/x.cpp", "#include \"upper/high/h.h\"", true},
    {"InnerRelativeUp", "upper/low/x.cpp", "#include \"../high/h.h\"", true},
    {"InnerAngleUp", "upper/low/x.cpp", "#include <upper/high/h.h>", true},
    {"InnerSpacedUp", "upper/low/x.cpp", "# include <upper/high/h.h>", true},
    {"LibraryRootIncludesSubfolderUp", "upper/x.cpp", "#include \"high/h.h\"", true},
    {"SubfolderIncludesLibraryRoot", "upper/high/x.cpp", "#include \"../u.h\"", false},
    {"FolderWithoutFloor", "upper/other/x.cpp", "#include \"upper/low/l.h\"", true},
    // Product code never includes the test and benchmark folders; they include anything.
    {"ProductIncludesTests", "base/x.cpp", "#include \"tests/helper.h\"", true},
    {"ProductIncludesBenchmarksAngle", "upper/x.cpp", "#include <benchmarks/bench_util.h>", true},
    {"ProductIncludesTestsRelative", "upper/low/x.cpp", "#include \"../../tests/helper.h\"", true},
    {"TestsIncludeTests", "tests/x_test.cpp", "#include \"tests/helper.h\"", false},
    {"TestsIncludeProduct", "tests/x_test.cpp", "#include \"upper/high/h.h\"", false},
    {"BenchmarksIncludeTests", "benchmarks/x.cpp", "#include \"../tests/helper.h\"", false},
    // What resolves to no file of the tree is not checked; build trees are not read.
    {"SystemHeader", "base/x.cpp", "#include <vector>", false},
    {"GeneratedHeader", "base/x.cpp", "#include \"upper/generated_table.inc\"", false},
    {"BuildTreeIgnored", "build/x.cpp", "#include \"upper/u.h\"", false},
    {"CommentedInclude", "base/x.cpp", "// #include \"upper/u.h\"", false},
    // A folder with code outside LAYERS.
    {"LooseFolder", "loose/x.cpp", "#include \"base/b.h\"", true},
    // Exceptions: an allow line lets one include through, and one that matches nothing fails.
    {"AllowedUp", "base/x.cpp", "#include \"upper/u.h\"", false,
     "allow base/x.cpp upper/u.h  # reason\n"},
    {"AllowedRelativeUp", "base/sub/x.cpp", "#include \"../../upper/u.h\"", false,
     "allow base/sub/x.cpp upper/u.h  # reason\n"},
    {"StaleAllow", "upper/x.cpp", "#include \"base/b.h\"", true,
     "allow upper/x.cpp upper/u.h  # reason\n"},
};

class IncludeForms : public testing::TestWithParam<Case> {};

TEST_P(IncludeForms, BreachIffWrongWay) {
  const Case& c = GetParam();
  test_support::TempDir dir("lumivale-layers-");
  const fs::path root = dir.path();
  write(root / "LAYERS", std::string(kLayers) + "\n" + c.extra);
  for (auto target : kTargets) write(root / target, "#pragma once\n");
  write(root / c.file, std::string("// one include\n") + c.include + "\n");

  const CheckOutcome outcome = check_tree(root, {"."});
  ASSERT_EQ(outcome.error, "");
  std::string all;
  for (const auto& line : outcome.breaches) all += line + "\n";
  EXPECT_EQ(!outcome.passed(), c.breaks) << all;
  if (c.breaks && std::string_view(c.name) != "StaleAllow" &&
      std::string_view(c.name) != "LooseFolder") {
    ASSERT_EQ(outcome.breaches.size(), 1u) << all;
    EXPECT_EQ(outcome.breaches[0].rfind(std::string(c.file) + ":2: ", 0), 0u) << all;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, IncludeForms, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(IncludeDirective, ReadsEachSpelling) {
  struct Spelling {
    const char* line;
    bool found;
    bool angle;
    const char* target;
  };
  const Spelling spellings[] = {
      {"#include \"a/b.h\"", true, false, "a/b.h"},
      {"#include <a/b.h>", true, true, "a/b.h"},
      {"  #  include   \"a/b.h\"  // why", true, false, "a/b.h"},
      {"#include<a/b.h>", true, true, "a/b.h"},
      {"\t#\tinclude\t\"../a.h\"", true, false, "../a.h"},
      {"// #include \"a/b.h\"", false, false, ""},
      {"#define X \"a/b.h\"", false, false, ""},
      {"#include MACRO_NAME", false, false, ""},
      {"#include \"\"", false, false, ""},
      {"#include \"unclosed.h", false, false, ""},
  };
  for (const auto& s : spellings) {
    auto include = parse_include(s.line);
    ASSERT_EQ(include.has_value(), s.found) << s.line;
    if (!include) continue;
    EXPECT_EQ(include->angle, s.angle) << s.line;
    EXPECT_EQ(include->target, s.target) << s.line;
  }
}

TEST(LayersFile, MissingOrMalformedIsAnError) {
  test_support::TempDir dir("lumivale-layers-");
  EXPECT_NE(check_tree(dir.path(), {"."}).error, "");
  write(dir.path() / "LAYERS", "base\n");
  EXPECT_NE(check_tree(dir.path(), {"."}).error, "");
  write(dir.path() / "LAYERS", "[libraries]\nbase\n[nowhere]\n.\n");
  EXPECT_NE(check_tree(dir.path(), {"."}).error, "");
}

}  // namespace
}  // namespace lumivale::layering
