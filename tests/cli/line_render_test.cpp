#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cli/editor/completion_list.h"
#include "cli/editor/keys.h"
#include "cli/editor/line_buffer.h"
#include "cli/editor/render.h"

namespace lumivale::cli::editor {
namespace {

constexpr std::size_t kEnd = std::string::npos;

TEST(LineRender, PlacesTheCursorByTerminalColumns) {
  struct Case {
    std::string prompt;
    std::string entry;
    std::size_t cursor;
    std::size_t columns;
    ScreenPos cursor_at;
    ScreenPos end;
    bool at_margin;
  };
  const Case cases[] = {
      {"p> ", "", kEnd, 10, {0, 3}, {0, 3}, false},
      {"p> ", "abc", 1, 10, {0, 4}, {0, 6}, false},
      // Filling the row exactly: the next character (and the cursor after the last) is on the
      // next row.
      {"p> ", "abcdefg", kEnd, 10, {1, 0}, {1, 0}, true},
      {"p> ", "abcdefgh", kEnd, 10, {1, 1}, {1, 1}, false},
      {"p> ", "abcdefgh", 7, 10, {1, 0}, {1, 1}, false},
      // A wide character that does not fit moves to the next row whole.
      {"p> ", "abcdef\xe4\xb8\xad", kEnd, 10, {1, 2}, {1, 2}, false},
      {"p> ", "abcde\xe4\xb8\xad", kEnd, 10, {1, 0}, {1, 0}, true},
      // Line breaks inside the entry start a row of their own at column 0.
      {"p> ", "RETURN 1\nAS x;", kEnd, 100, {1, 5}, {1, 5}, false},
      {"p> ", "RETURN 1\nAS x;", 9, 100, {1, 0}, {1, 5}, false},
      {"p> ", "a\n\nb", 2, 100, {1, 0}, {2, 1}, false},
      // A combining mark adds no column; a control character shows as ^X; a broken byte as one.
      {"p> ", "e\xcc\x81x", kEnd, 100, {0, 5}, {0, 5}, false},
      {"p> ", "a\x01", kEnd, 100, {0, 6}, {0, 6}, false},
      {"p> ", "\xff", kEnd, 100, {0, 4}, {0, 4}, false},
      // Prompt wider than the terminal.
      {"probe> ", "ab", kEnd, 4, {2, 1}, {2, 1}, false},
  };
  for (const Case& c : cases) {
    const std::size_t cursor = c.cursor == kEnd ? c.entry.size() : c.cursor;
    const Layout l = layout(c.prompt, c.entry, cursor, c.columns);
    EXPECT_EQ(l.cursor, c.cursor_at) << c.entry << " cursor row " << l.cursor.row << " col "
                                     << l.cursor.col;
    EXPECT_EQ(l.end, c.end) << c.entry << " end row " << l.end.row << " col " << l.end.col;
    EXPECT_EQ(l.ends_at_margin, c.at_margin) << c.entry;
  }
}

TEST(LineRender, RedrawClearsFromThePromptAndReturnsToTheCursor) {
  Renderer r;
  // First drawing: the cursor in the middle of a two-row entry.
  std::string bytes = r.redraw("\x1b[1;32mp> \x1b[0m", "p> ", "abcdefghij", "abcdefghij", 2, 10);
  EXPECT_EQ(bytes, "\r\x1b[J\x1b[1;32mp> \x1b[0mabcdefghij\x1b[1A\r\x1b[5C");
  EXPECT_EQ(r.position(), (ScreenPos{0, 5}));
  // Moving to the end goes down a row; the next redraw starts from the prompt's row.
  EXPECT_EQ(r.move_to("p> ", "abcdefghij", 10, 10), "\x1b[1B\r\x1b[3C");
  bytes = r.redraw("p> ", "p> ", "abcdefg", "abcdefg", 7, 10);
  EXPECT_EQ(bytes, "\x1b[1A\r\x1b[Jp> abcdefg\r\n");
  EXPECT_EQ(r.position(), (ScreenPos{1, 0}));
  // Line breaks are written as CR LF, stray control bytes as ^X, broken bytes as U+FFFD; the
  // colour sequences pass.
  r.reset();
  bytes = r.redraw("p> ", "p> ", "\x1b[32m'a\x1b[0m\n\x07\xff", "'a\n\x07\xff", 5, 100);
  EXPECT_EQ(bytes, "\r\x1b[Jp> \x1b[32m'a\x1b[0m\r\n^G\xef\xbf\xbd");
}

TEST(LineRender, EchoOnlyWhatFitsOnTheRow) {
  Renderer r;
  r.redraw("p> ", "p> ", "abcde", "abcde", 5, 10);
  EXPECT_EQ(r.echo("f", 10), "f");
  // The last column would leave the cursor hanging at the margin: a redraw settles it.
  EXPECT_EQ(r.echo("g", 10), "");
  EXPECT_EQ(r.echo("\xe4\xb8\xad", 10), "");
}

TEST(LineRender, CandidateColumnsReadDownwards) {
  const std::vector<std::string> names = {"age", "agent", "a", "alpha_beta", "b"};
  // Widest is 10, so cells are 12 wide: three columns in 40, two rows.
  EXPECT_EQ(list_rows(names, 40), (std::vector<std::string>{"age         a           b",
                                                              "agent       alpha_beta"}));
  EXPECT_EQ(list_rows(names, 12), (std::vector<std::string>{"age", "agent", "a", "alpha_beta",
                                                              "b"}));
  // A candidate wider than the terminal gets a row of its own.
  EXPECT_EQ(list_rows({"abcdefgh", "x"}, 5), (std::vector<std::string>{"abcdefgh", "x"}));
  EXPECT_EQ(longest_common_prefix({"age", "agent"}), "age");
  EXPECT_EQ(longest_common_prefix({"Person", "person"}), "");
  EXPECT_EQ(longest_common_prefix({"\xc3\xa9t\xc3\xa9", "\xc3\xa8"}), "");  // never half a char
  EXPECT_EQ(longest_common_prefix({"\xc3\xa9t\xc3\xa9", "\xc3\xa9"}), "\xc3\xa9");
}

// Feeds bytes as a terminal delivers them; a gap stands for the escape wait running out.
class Feed {
 public:
  explicit Feed(std::string bytes) {
    for (char c : bytes) events_.push_back(c == '|' ? -1 : static_cast<unsigned char>(c));
  }
  platform::TerminalEvent operator()(int) {
    if (events_.empty()) return {platform::TerminalEvent::Kind::kEnd, 0, {}};
    const int e = events_.front();
    events_.pop_front();
    if (e < 0) return {platform::TerminalEvent::Kind::kTimeout, 0, {}};
    return {platform::TerminalEvent::Kind::kByte, static_cast<unsigned char>(e), {}};
  }

 private:
  std::deque<int> events_;
};

std::string describe(const Key& k) {
  switch (k.code) {
    case KeyCode::kText: return "text:" + k.text;
    case KeyCode::kEnter: return "enter";
    case KeyCode::kTab: return "tab";
    case KeyCode::kBackspace: return "backspace";
    case KeyCode::kDelete: return "delete";
    case KeyCode::kLeft: return "left";
    case KeyCode::kRight: return "right";
    case KeyCode::kUp: return "up";
    case KeyCode::kDown: return "down";
    case KeyCode::kHome: return "home";
    case KeyCode::kEnd: return "end";
    case KeyCode::kCtrl: return std::string("ctrl:") + k.ctrl;
    case KeyCode::kAlt: return std::string("alt:") + k.ctrl;
    case KeyCode::kEscape: return "escape";
    case KeyCode::kRedraw: return "redraw";
    case KeyCode::kUnknown: return "unknown";
    case KeyCode::kEndOfInput: return "eof";
    case KeyCode::kError: return "error";
  }
  return "?";
}

TEST(KeyDecoding, BytesBecomeKeys) {
  struct Case {
    std::string bytes;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"a\r\n\t\x7f\x08", {"text:a", "enter", "enter", "tab", "backspace", "backspace", "eof"}},
      {"\x01\x03\x04\x12", {"ctrl:a", "ctrl:c", "ctrl:d", "ctrl:r", "eof"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD", {"up", "down", "right", "left", "up", "left", "eof"}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {"home", "end", "home", "end", "home", "end", "home", "end", "eof"}},
      {"\x1b[3~\x1b[1;5C\x1b[200~x", {"delete", "right", "unknown", "text:x", "eof"}},
      {"\x1b" "b\x1b" "F\x1b\x7f", {"alt:b", "alt:f", "alt:\b", "eof"}},
      // A lone Escape: nothing followed within the wait.
      {"\x1b|x", {"escape", "text:x", "eof"}},
      {"\x1b", {"escape", "eof"}},
      // UTF-8 characters arrive whole; a broken one keeps its bytes and the next key stands.
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80",
       {"text:\xc3\xa9", "text:\xe4\xb8\xad", "text:\xf0\x9f\x98\x80", "eof"}},
      {"\xe4\xb8\r", {"text:\xe4\xb8", "enter", "eof"}},
      {"\xff", {"text:\xff", "eof"}},
  };
  for (const Case& c : cases) {
    Feed feed(c.bytes);
    KeyReader reader([&feed](int t) { return feed(t); });
    std::vector<std::string> got;
    for (;;) {
      const Key k = reader.read();
      got.push_back(describe(k));
      if (k.code == KeyCode::kEndOfInput || got.size() > 20) break;
    }
    EXPECT_EQ(got, c.keys) << c.bytes;
  }
}

TEST(LineBuffer, StepsAndEditsByWholeCharacters) {
  LineBuffer b;
  b.insert("e\xcc\x81" "a\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa");  // e + acute, a, a flag
  EXPECT_TRUE(b.left());
  EXPECT_EQ(b.cursor(), 4u);
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(b.text(), "e\xcc\x81\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa");
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(b.text(), "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa");
  EXPECT_FALSE(b.backspace());
  EXPECT_TRUE(b.delete_forward());
  EXPECT_EQ(b.text(), "");

  b.assign("MATCH (n)\nRETURN n.name AS x");
  EXPECT_TRUE(b.line_start());
  EXPECT_EQ(b.cursor(), 10u);
  EXPECT_TRUE(b.word_right());
  EXPECT_EQ(b.cursor(), 16u);
  EXPECT_TRUE(b.kill_to_line_end());
  EXPECT_EQ(b.text(), "MATCH (n)\nRETURN");
  EXPECT_EQ(b.kill_buffer(), " n.name AS x");
  EXPECT_TRUE(b.word_left());
  EXPECT_EQ(b.cursor(), 10u);
  EXPECT_TRUE(b.word_left());
  EXPECT_EQ(b.cursor(), 7u);
  EXPECT_TRUE(b.kill_to_line_start());
  EXPECT_EQ(b.text(), "n)\nRETURN");
  EXPECT_TRUE(b.yank());
  EXPECT_EQ(b.text(), "MATCH (n)\nRETURN");
  b.assign("RETURN a  ");
  EXPECT_TRUE(b.kill_word_before());
  EXPECT_EQ(b.text(), "RETURN ");
}

}  // namespace
}  // namespace lumivale::cli::editor
