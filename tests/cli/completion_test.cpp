#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "cli/helper/cypher_helper.h"
#include "cli/helper/keywords.h"

namespace lumivale::cli::helper {
namespace {

constexpr std::size_t kEnd = std::string::npos;

std::vector<std::string> texts(const editor::Completion& c) {
  std::vector<std::string> out;
  for (const editor::Candidate& k : c.candidates) {
    EXPECT_EQ(k.display, k.replacement);
    out.push_back(k.replacement);
  }
  return out;
}

TEST(Completion, OffersKeywordsThenNamesForTheWordBeforeTheCursor) {
  const std::vector<std::string> names = {"Person", "age", "person", "agent", "KNOWS", "Match",
                                          "\xc3\xa9t\xc3\xa9"};
  struct Case {
    std::string entry;
    std::size_t cursor;
    bool with_names;
    std::size_t start;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"mat", kEnd, false, 0, {"MATCH"}},
      {"c", kEnd, false, 0, {"CREATE", "CALL", "CASE", "CONTAINS", "COUNT", "CONSTRAINT", "CSV"}},
      {"n.", kEnd, true, 2, names},
      {"n.", kEnd, false, 2, {}},
      {"n.pe", kEnd, true, 2, {"Person", "person"}},
      {"n.ma", kEnd, true, 2, {"Match"}},  // no keyword after a dot
      {"", kEnd, true, 0, {}},
      {"MATCH ", kEnd, true, 6, {}},
      {"match", 0, true, 0, {}},
      // The shell's own commands after a ":" that begins the input: any letter case, shortest
      // first; elsewhere a ":" is only a label's mark.
      {":he", kEnd, true, 0, {":help"}},
      {":HE", kEnd, true, 0, {":help"}},
      {"  :Q", kEnd, true, 2, {":quit"}},
      {":p", kEnd, true, 0, {":param", ":params"}},
      {":",
       kEnd,
       true,
       0,
       {":use", ":exit", ":help", ":quit", ":clear", ":param", ":format", ":params", ":source"}},
      {":x", kEnd, true, 0, {}},
      {"MATCH (:he", kEnd, false, 8, {"HEADERS"}},
      {"ag", kEnd, true, 0, {"age", "agent"}},
      {"ma", kEnd, true, 0, {"MATCH", "Match"}},  // keywords first, never merged
      {"MATCH (n:kn", kEnd, true, 9, {"KNOWS"}},
      {"RETURN x AS \xc3\xa9", kEnd, true, 12, {"\xc3\xa9t\xc3\xa9"}},
      // A typographic quote is not a word character: the word starts after all its bytes.
      {"\xe2\x80\x9cpe", kEnd, true, 3, {"Person", "person"}},
      // The cursor in the middle: only the text before it counts.
      {"match (n) return", 3, true, 0, {"MATCH", "Match"}},
      {"x_wh", kEnd, false, 0, {}},
      {"\xffwh", kEnd, false, 1, {"WHERE", "WHEN"}},
  };
  for (const Case& c : cases) {
    SharedSchemaNames list;
    if (c.with_names) list.replace(names);
    const std::size_t cursor = c.cursor == kEnd ? c.entry.size() : c.cursor;
    const editor::Completion got = complete_cypher(c.entry, cursor, list);
    EXPECT_EQ(got.start, c.start) << c.entry;
    EXPECT_EQ(texts(got), c.candidates) << c.entry;
  }
}

TEST(Completion, EveryKeywordCompletesFromItsFirstLetters) {
  SharedSchemaNames empty;
  for (std::string_view k : kCompletionKeywords) {
    const std::string lower = [&] {
      std::string s(k.substr(0, 3));
      for (char& c : s) c = static_cast<char>(c - 'A' + 'a');
      return s;
    }();
    const std::vector<std::string> got = texts(complete_cypher(lower, lower.size(), empty));
    EXPECT_NE(std::find(got.begin(), got.end(), std::string(k)), got.end()) << k;
  }
  // Words only the highlighter knows are not offered.
  EXPECT_EQ(texts(complete_cypher("analy", 5, empty)), std::vector<std::string>{});
  EXPECT_EQ(texts(complete_cypher("descend", 7, empty)), std::vector<std::string>{});
}

TEST(Completion, HelperSeesTheNamesTheLoopReplaces) {
  SharedSchemaNames loop_side;
  CypherHelper helper(loop_side, true);
  EXPECT_EQ(texts(helper.complete("n.", 2)), std::vector<std::string>{});
  loop_side.replace({"name", "nick"});
  EXPECT_EQ(texts(helper.complete("n.n", 3)), (std::vector<std::string>{"name", "nick"}));
  loop_side.replace({"title"});
  EXPECT_EQ(texts(helper.complete("n.n", 3)), std::vector<std::string>{});
}

TEST(Completion, ValidationByTheEntrysEnds) {
  struct Case {
    std::string entry;
    bool complete;
  };
  const Case cases[] = {
      {"", true},
      {"   \t\n", true},
      {"\xe3\x80\x80", true},  // ideographic space
      {"MATCH (n) RETURN n", false},
      {"MATCH (n) RETURN n;", true},
      {"  RETURN 1 ;  \n", true},
      {"RETURN 1;\xc2\xa0", true},  // no-break space trimmed
      {":help", true},
      {"  :quit", true},
      {"RETURN 1\nAS x;", true},
      {"RETURN 1; // done", false},
      {"RETURN 'a;'", false},
      {"RETURN 'a;", true},  // on the raw text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_entry(c.entry) == editor::Validity::kComplete, c.complete) << c.entry;
  }
}

TEST(Completion, HelperHooksAnswerAsTheShellExpects) {
  SharedSchemaNames names;
  const CypherHelper on(names, true);
  const CypherHelper off(names, false);
  EXPECT_EQ(on.highlight_prompt("cypher> ", true), "\x1b[1;32mcypher> \x1b[0m");
  EXPECT_EQ(off.highlight_prompt("cypher> ", true), "\x1b[1;32mcypher> \x1b[0m");
  EXPECT_EQ(on.highlight_prompt("(reverse-i-search)", false), "(reverse-i-search)");
  EXPECT_EQ(on.highlight("return 1", 0), "\x1b[1;34mreturn\x1b[0m \x1b[33m1\x1b[0m");
  EXPECT_EQ(off.highlight("return 1", 0), "return 1");
  EXPECT_TRUE(on.wants_full_redraw("x", 1, editor::EditKind::kMove));
  EXPECT_FALSE(off.wants_full_redraw("x", 1, editor::EditKind::kInsert));
  EXPECT_EQ(on.hint("MATCH", 5), std::nullopt);
  EXPECT_EQ(on.highlight_candidate("MATCH"), "MATCH");
}

}  // namespace
}  // namespace lumivale::cli::helper
