#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/editor/history.h"
#include "platform/file_lock.h"
#include "tests/temp_dir.h"

namespace lumivale::cli::editor {
namespace {

namespace fs = std::filesystem;

using TempDir = lumivale::test_support::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> entries_of(const History& h) {
  return {h.entries().begin(), h.entries().end()};
}

TEST(HistoryFile, ReadsEscapesAndLiteralLines) {
  struct Case {
    std::string bytes;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"#V2\nMATCH (n)\nRETURN 1\\nAS x;\n", {"MATCH (n)", "RETURN 1\nAS x;"}},
      {"#V2\na\\\\b\n", {"a\\b"}},
      {"#V2\na\\\\\\nb\n", {"a\\\nb"}},
      // A backslash before anything else, or a lone final one: the whole line as it stands.
      {"#V2\na\\qb\n", {"a\\qb"}},
      {"#V2\nx\\n\\q\n", {"x\\n\\q"}},
      {"#V2\nends\\\n", {"ends\\"}},
      {"#V2\nends\\\\\n", {"ends\\"}},
      // Without the first line "#V2" every line is an entry, the first too, taken literally.
      {"MATCH (n)\nRETURN 1\\nAS x;\n", {"MATCH (n)", "RETURN 1\\nAS x;"}},
      {"#V1\na\n", {"#V1", "a"}},
      {"#V2\nlast line without break", {"last line without break"}},
      {"#V2\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_history_text(c.bytes), c.entries) << c.bytes;
  }
}

TEST(HistoryFile, WritesEscapesThatReadBack) {
  const std::deque<std::string> entries = {"MATCH (n)", "RETURN 1\nAS x;", "a\\b", "a\\nb",
                                           "\\", " lead", "tab\there"};
  const std::string bytes = format_history_text(entries);
  EXPECT_EQ(bytes,
            "#V2\nMATCH (n)\nRETURN 1\\nAS x;\na\\\\b\na\\\\nb\n\\\\\n lead\ntab\there\n");
  const std::vector<std::string> back = parse_history_text(bytes);
  EXPECT_EQ(back, std::vector<std::string>(entries.begin(), entries.end()));
}

TEST(HistoryFile, AddingKeepsTheNewestHundredWithoutRepeatsOfTheNewest) {
  History h;
  EXPECT_FALSE(h.add(""));
  EXPECT_TRUE(h.add("a"));
  EXPECT_FALSE(h.add("a"));
  EXPECT_TRUE(h.add("b"));
  EXPECT_TRUE(h.add("a"));  // only the newest is compared
  EXPECT_TRUE(h.add(" a"));
  EXPECT_EQ(entries_of(h), (std::vector<std::string>{"a", "b", "a", " a"}));

  History full;
  for (int i = 0; i < 101; ++i) full.add("RETURN " + std::to_string(i) + ";");
  ASSERT_EQ(full.size(), 100u);
  EXPECT_EQ(full.entries().front(), "RETURN 1;");
  EXPECT_EQ(full.entries().back(), "RETURN 100;");
}

TEST(HistoryFile, PasswordsNeverReachTheHistory) {
  History h;
  for (std::string entry : {"CREATE USER u SET PASSWORD 'pw'", "create user u set password 'pw';",
                            "ALTER CURRENT USER SET PASSWORD FROM 'a' TO 'b'",
                            "CALL dbms.security.createUser('u', 'secret')"}) {
    EXPECT_FALSE(h.add(entry)) << entry;
  }
  EXPECT_TRUE(h.add("SHOW USERS"));
  EXPECT_TRUE(h.add("RETURN 'password'"));
  EXPECT_EQ(entries_of(h), (std::vector<std::string>{"SHOW USERS", "RETURN 'password'"}));

  TempDir dir;
  const fs::path file = dir.path() / "h";
  write_file(file, "#V2\nRETURN 1\nCREATE USER u SET PASSWORD 'old'\n");
  History loaded;
  loaded.load(file);
  EXPECT_EQ(entries_of(loaded), std::vector<std::string>{"RETURN 1"});
  loaded.add("CREATE USER v SET PASSWORD 'pw'");
  loaded.add("RETURN 2");
  loaded.save(file);
  EXPECT_EQ(read_file(file), "#V2\nRETURN 1\nRETURN 2\n");
}

TEST(HistoryFile, LoadAppliesTheAddingRules) {
  TempDir dir;
  const fs::path file = dir.path() / "h";
  std::string bytes = "#V2\na\na\n\nb\n" + std::string(History::kMaxFileLine + 1, 'x') + "\n";
  for (int i = 0; i < 120; ++i) bytes += "e" + std::to_string(i) + "\n";
  write_file(file, bytes);
  History h;
  h.add("gone");
  h.load(file);
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(h.entries().front(), "e20");
  EXPECT_EQ(h.entries().back(), "e119");
  EXPECT_FALSE(h.changed());

  History small;
  write_file(file, "#V2\na\na\n\nb\n" + std::string(History::kMaxFileLine + 1, 'x') + "\nc\n");
  small.load(file);
  EXPECT_EQ(entries_of(small), (std::vector<std::string>{"a", "b", "c"}));

  History missing;
  missing.load(dir.path() / "none");
  EXPECT_EQ(missing.size(), 0u);
  missing.load(dir.path());  // a directory: unreadable, ignored
  EXPECT_EQ(missing.size(), 0u);
}

TEST(HistoryFile, SavesOnlyAfterAdditionsWithPrivateMode) {
  TempDir dir;
  const fs::path file = dir.path() / "h";
  History h;
  h.load(file);
  h.save(file);
  EXPECT_FALSE(fs::exists(file));  // nothing added, nothing written

  h.add("RETURN 1\nAS x;");
  h.add("a\\b");
  h.save(file);
  EXPECT_EQ(read_file(file), "#V2\nRETURN 1\\nAS x;\na\\\\b\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir.path() / "h.lock"));
  EXPECT_FALSE(fs::exists(dir.path() / "h.tmp"));

  // A file written by someone else, with wider permissions: loaded, nothing new, untouched.
  write_file(file, "plain line\n");
  fs::permissions(file, fs::perms(0644));
  const auto before = fs::last_write_time(file);
  History again;
  again.load(file);
  again.add("plain line");  // a repeat of the newest is no addition
  again.save(file);
  EXPECT_EQ(read_file(file), "plain line\n");
  EXPECT_EQ(fs::last_write_time(file), before);

  // After an addition the file is rewritten in the current form, private again.
  again.add("RETURN 2");
  again.save(file);
  EXPECT_EQ(read_file(file), "#V2\nplain line\nRETURN 2\n");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(again.changed());
}

TEST(HistoryFile, ALockedFileIsLeftAloneAndTheEntriesKept) {
  TempDir dir;
  const fs::path file = dir.path() / "h";
  write_file(file, "#V2\nold\n");
  History h;
  h.load(file);
  h.add("RETURN 1");
  {
    std::optional<platform::FileLock> other = platform::FileLock::try_acquire(dir.path() / "h.lock");
    ASSERT_TRUE(other.has_value());
    h.save(file);
    EXPECT_EQ(read_file(file), "#V2\nold\n");
    EXPECT_TRUE(h.changed());
  }
  h.save(file);
  EXPECT_EQ(read_file(file), "#V2\nold\nRETURN 1\n");
}

TEST(HistoryFile, SaveIntoAMissingFolderFailsQuietly) {
  TempDir dir;
  History h;
  h.add("RETURN 1");
  h.save(dir.path() / "no" / "such" / "h");
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
  EXPECT_TRUE(h.changed());
}

}  // namespace
}  // namespace lumivale::cli::editor
