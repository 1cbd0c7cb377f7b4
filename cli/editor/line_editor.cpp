#include "cli/editor/line_editor.h"

#include <cstdlib>

#include "cli/editor/completion_list.h"
#include "cli/editor/keys.h"
#include "cli/editor/text.h"
#include "platform/terminal.h"

namespace lumivale::cli::editor {
namespace {

// Without a helper every line is a whole entry and nothing is coloured.
class PlainHelper final : public Helper {
 public:
  std::string highlight(std::string_view entry, std::size_t) const override {
    return std::string(entry);
  }
  std::string highlight_prompt(std::string_view prompt, bool) const override {
    return std::string(prompt);
  }
  bool wants_full_redraw(std::string_view, std::size_t, EditKind) const override { return false; }
  std::optional<std::string> hint(std::string_view, std::size_t) const override {
    return std::nullopt;
  }
  std::string highlight_candidate(std::string_view c) const override { return std::string(c); }
  Completion complete(std::string_view, std::size_t) const override { return {}; }
  Validity validate(std::string_view) const override { return Validity::kComplete; }
};

const PlainHelper kPlainHelper;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool colour_wanted(int out_fd) {
  if (!platform::is_terminal(out_fd)) return false;
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

std::string search_prompt(std::string_view query, bool failed) {
  std::string prompt = failed ? "(failed reverse-i-search)`" : "(reverse-i-search)`";
  prompt += query;
  prompt += "': ";
  return prompt;
}

}  // namespace

bool unsupported_terminal(std::string_view term) {
  std::string lower(term);
  for (char& c : lower) c = ascii_lower(c);
  return lower == "dumb" || lower == "cons25" || lower == "emacs";
}

struct LineEditor::Session {
  platform::RawTerminal& terminal;
  KeyReader keys;
  std::string prompt;
  LineBuffer buf;
  std::size_t history_index = 0;
  std::string draft;  // the entry being typed while the history is walked
  bool last_was_tab = false;
  std::vector<std::string> tab_candidates;

  Session(platform::RawTerminal& t, std::string_view p)
      : terminal(t), keys([&t](int timeout) { return t.read(timeout); }), prompt(p) {}
};

LineEditor::LineEditor(int in_fd, int out_fd) : in_(in_fd), out_(out_fd), plain_(in_fd, out_fd) {}

LineEditor::~LineEditor() = default;

const Helper& LineEditor::helper() const {
  return helper_ != nullptr ? *helper_ : static_cast<const Helper&>(kPlainHelper);
}

std::size_t LineEditor::columns() const { return columns_ == 0 ? 80 : columns_; }

LineEditor::Mode LineEditor::mode() const {
  if (!platform::is_terminal(in_)) return Mode::kPlainSilent;
  const char* term = std::getenv("TERM");
  if (term != nullptr && unsupported_terminal(term)) return Mode::kPlainWithPrompt;
  return Mode::kEditing;
}

bool LineEditor::write(std::string_view bytes) { return platform::write_all(out_, bytes); }

ReadResult LineEditor::read_line(std::string_view prompt) {
  const Mode m = mode();
  if (m == Mode::kPlainSilent) return plain_.read({}, helper());
  if (m == Mode::kEditing) {
    std::unique_ptr<platform::RawTerminal> raw = platform::RawTerminal::enter(in_);
    if (raw) return edit(*raw, prompt);
  }
  return plain_.read(prompt, helper());
}

ReadResult LineEditor::edit(platform::RawTerminal& terminal, std::string_view prompt) {
  colour_ = colour_wanted(out_);
  if (auto size = platform::window_size(out_)) {
    columns_ = static_cast<std::size_t>(size->columns);
    rows_ = static_cast<std::size_t>(size->rows);
  }
  Session s(terminal, prompt);
  s.history_index = history_.size();
  renderer_.reset();
  redraw(s);
  for (;;) {
    const Key key = s.keys.read();
    deferring_ = s.terminal.input_pending();
    std::optional<ReadResult> done = handle(s, key);
    if (done) return *done;
    if (!deferring_ && dirty_) redraw(s);
    deferring_ = false;
  }
}

std::optional<ReadResult> LineEditor::handle(Session& s, const Key& key) {
  const bool again = s.last_was_tab;
  s.last_was_tab = false;
  LineBuffer& b = s.buf;
  auto moved = [&](bool changed) {
    if (changed) refresh(s, EditKind::kMove);
  };
  auto edited = [&](bool changed) {
    if (changed) refresh(s, EditKind::kReplace);
  };
  switch (key.code) {
    case KeyCode::kText: {
      const bool at_end = b.cursor() == b.text().size();
      b.insert(key.text);
      if (at_end && !deferring_ && !dirty_ &&
          !(colour_ && helper().wants_full_redraw(b.text(), b.cursor(), EditKind::kInsert))) {
        const std::string bytes = renderer_.echo(key.text, columns());
        if (!bytes.empty()) {
          write(bytes);
          return std::nullopt;
        }
      }
      refresh(s, EditKind::kInsert);
      return std::nullopt;
    }
    case KeyCode::kEnter: {
      if (helper().validate(b.text()) == Validity::kComplete) {
        std::string entry = b.text();
        finish_line(s);
        history_.add(entry);
        return ReadResult::entry(std::move(entry));
      }
      b.insert("\n");
      refresh(s, EditKind::kInsert);
      return std::nullopt;
    }
    case KeyCode::kTab:
      complete(s, again);
      return std::nullopt;
    case KeyCode::kBackspace:
      edited(b.backspace());
      return std::nullopt;
    case KeyCode::kDelete:
      edited(b.delete_forward());
      return std::nullopt;
    case KeyCode::kLeft:
      moved(b.left());
      return std::nullopt;
    case KeyCode::kRight:
      moved(b.right());
      return std::nullopt;
    case KeyCode::kHome:
      moved(b.line_start());
      return std::nullopt;
    case KeyCode::kEnd:
      moved(b.line_end());
      return std::nullopt;
    case KeyCode::kUp:
      history_step(s, -1);
      return std::nullopt;
    case KeyCode::kDown:
      history_step(s, 1);
      return std::nullopt;
    case KeyCode::kAlt:
      if (key.ctrl == 'b') moved(b.word_left());
      if (key.ctrl == 'f') moved(b.word_right());
      return std::nullopt;
    case KeyCode::kRedraw:
      update_size(s, s.prompt);
      redraw(s);
      return std::nullopt;
    case KeyCode::kEndOfInput:
      finish_line(s);
      return ReadResult::eof();
    case KeyCode::kError:
      finish_line(s);
      return ReadResult::error(key.text);
    case KeyCode::kEscape:
    case KeyCode::kUnknown:
      return std::nullopt;
    case KeyCode::kCtrl:
      break;
  }
  switch (key.ctrl) {
    case 'a':
      moved(b.line_start());
      break;
    case 'e':
      moved(b.line_end());
      break;
    case 'b':
      moved(b.left());
      break;
    case 'f':
      moved(b.right());
      break;
    case 'h':
      edited(b.backspace());
      break;
    case 'd':
      if (b.empty()) {
        finish_line(s);
        return ReadResult::eof();
      }
      edited(b.delete_forward());
      break;
    case 'k':
      edited(b.kill_to_line_end());
      break;
    case 'u':
      edited(b.kill_to_line_start());
      break;
    case 'w':
      edited(b.kill_word_before());
      break;
    case 'y':
      edited(b.yank());
      break;
    case 'l':
      write("\x1b[H\x1b[2J");
      renderer_.reset();
      redraw(s);
      break;
    case 'p':
      history_step(s, -1);
      break;
    case 'n':
      history_step(s, 1);
      break;
    case 'r':
      return search(s);
    case 'c':
      finish_line(s);
      return ReadResult::interrupted();
    case 'z':
      s.terminal.suspend();
      break;
    default:
      break;
  }
  return std::nullopt;
}

void LineEditor::history_step(Session& s, int direction) {
  const std::size_t n = history_.size();
  if (direction < 0) {
    if (s.history_index == 0) return;
    if (s.history_index == n) s.draft = s.buf.text();
    --s.history_index;
  } else {
    if (s.history_index >= n) return;
    ++s.history_index;
  }
  s.buf.assign(s.history_index == n ? s.draft : history_.entries()[s.history_index]);
  refresh(s, EditKind::kHistory);
}

std::optional<ReadResult> LineEditor::search(Session& s) {
  deferring_ = false;
  const std::string original = s.buf.text();
  std::string query;
  // The entry found, counted from the oldest; none before the first match.
  std::optional<std::size_t> found;
  std::size_t match_at = 0;
  bool failed = false;
  auto find_from = [&](std::size_t from_newest_index) {
    // Looks at entries [0, from_newest_index) from the newest down.
    for (std::size_t i = from_newest_index; i-- > 0;) {
      const std::size_t at = history_.entries()[i].find(query);
      if (at != std::string::npos) {
        found = i;
        match_at = at;
        s.buf.assign(history_.entries()[i]);
        s.buf.set_cursor(at);
        failed = false;
        return;
      }
    }
    failed = true;
  };
  redraw_search(s, query, false);
  for (;;) {
    const Key key = s.keys.read();
    if (key.code == KeyCode::kText) {
      query += key.text;
      find_from(found ? *found + 1 : history_.size());
    } else if (key.code == KeyCode::kCtrl && key.ctrl == 'r') {
      if (!query.empty()) find_from(found ? *found : history_.size());
    } else if (key.code == KeyCode::kBackspace || (key.code == KeyCode::kCtrl && key.ctrl == 'h')) {
      if (!query.empty()) query.erase(prev_grapheme(query, query.size()));
      found.reset();
      if (query.empty()) {
        s.buf.assign(original);
        failed = false;
      } else {
        find_from(history_.size());
      }
    } else if (key.code == KeyCode::kEscape || (key.code == KeyCode::kCtrl && key.ctrl == 'g')) {
      s.buf.assign(original);
      redraw(s);
      return std::nullopt;
    } else if (key.code == KeyCode::kRedraw) {
      update_size(s, search_prompt(query, failed));
    } else if (key.code == KeyCode::kUnknown) {
      continue;
    } else {
      // Any other key takes the entry found and then acts as usual.
      (void)match_at;
      redraw(s);
      return handle(s, key);
    }
    redraw_search(s, query, failed);
  }
}

void LineEditor::complete(Session& s, bool again) {
  if (again && s.tab_candidates.size() > 1) {
    show_list(s, s.tab_candidates);
    s.tab_candidates.clear();
    return;
  }
  const Completion c = helper().complete(s.buf.text(), s.buf.cursor());
  if (c.candidates.empty()) return;
  const std::size_t start = std::min(c.start, s.buf.cursor());
  if (c.candidates.size() == 1) {
    s.buf.replace_before_cursor(start, c.candidates.front().replacement);
    refresh(s, EditKind::kReplace);
    return;
  }
  std::vector<std::string> replacements;
  std::vector<std::string> displays;
  for (const Candidate& k : c.candidates) {
    replacements.push_back(k.replacement);
    displays.push_back(k.display);
  }
  const std::string common = longest_common_prefix(replacements);
  if (common.size() > s.buf.cursor() - start) {
    s.buf.replace_before_cursor(start, common);
    refresh(s, EditKind::kReplace);
  }
  s.last_was_tab = true;
  s.tab_candidates = std::move(displays);
}

void LineEditor::show_list(Session& s, const std::vector<std::string>& texts) {
  deferring_ = false;
  if (dirty_) redraw(s);
  // The list goes below the whole entry.
  write(renderer_.move_to(s.prompt, s.buf.text(), s.buf.text().size(), columns()));
  write("\r\n");
  auto resume = [&] {
    renderer_.reset();
    redraw(s);
  };
  if (texts.size() > kAskAbove) {
    write("Display all " + std::to_string(texts.size()) + " possibilities? (y or n)");
    for (;;) {
      const Key key = s.keys.read();
      if (key.code == KeyCode::kText && (key.text == "y" || key.text == "Y")) break;
      if ((key.code == KeyCode::kText && (key.text == "n" || key.text == "N")) ||
          key.code == KeyCode::kBackspace || key.code == KeyCode::kEndOfInput ||
          key.code == KeyCode::kError || (key.code == KeyCode::kCtrl && key.ctrl == 'c')) {
        write("\r\n");
        resume();
        return;
      }
    }
    write("\r\n");
  }
  std::vector<std::string> shown;
  shown.reserve(texts.size());
  for (const std::string& t : texts) {
    shown.push_back(colour_ ? helper().highlight_candidate(t) : t);
  }
  const std::vector<std::string> rows = list_rows(shown, columns());
  const std::size_t page = rows_ > 1 ? rows_ - 1 : 1;
  std::size_t allowed = page;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == allowed) {
      write("--More--");
      bool stop = false;
      for (;;) {
        const Key key = s.keys.read();
        if (key.code == KeyCode::kText && (key.text == "y" || key.text == "Y" || key.text == " ")) {
          allowed = i + page;
          break;
        }
        if (key.code == KeyCode::kEnter) {
          allowed = i + 1;
          break;
        }
        if ((key.code == KeyCode::kText &&
             (key.text == "n" || key.text == "N" || key.text == "q" || key.text == "Q")) ||
            key.code == KeyCode::kBackspace || key.code == KeyCode::kEndOfInput ||
            key.code == KeyCode::kError || (key.code == KeyCode::kCtrl && key.ctrl == 'c')) {
          stop = true;
          break;
        }
      }
      write("\r\x1b[K");
      if (stop) break;
    }
    write(rows[i]);
    write("\r\n");
  }
  resume();
}

void LineEditor::refresh(Session& s, EditKind kind) {
  if (deferring_ || dirty_) {
    redraw(s);
    return;
  }
  if (colour_ && helper().wants_full_redraw(s.buf.text(), s.buf.cursor(), kind)) {
    redraw(s);
    return;
  }
  if (kind == EditKind::kMove) {
    write(renderer_.move_to(s.prompt, s.buf.text(), s.buf.cursor(), columns()));
    return;
  }
  redraw(s);
}

void LineEditor::redraw(Session& s) {
  if (deferring_) {
    dirty_ = true;
    return;
  }
  dirty_ = false;
  const Helper& h = helper();
  const std::string prompt = colour_ ? h.highlight_prompt(s.prompt, true) : s.prompt;
  const std::string entry =
      colour_ && h.wants_full_redraw(s.buf.text(), s.buf.cursor(), EditKind::kReplace)
          ? h.highlight(s.buf.text(), s.buf.cursor())
          : s.buf.text();
  write(renderer_.redraw(prompt, s.prompt, entry, s.buf.text(), s.buf.cursor(), columns()));
}

void LineEditor::update_size(Session& s, std::string_view drawn_prompt) {
  const auto size = platform::window_size(out_);
  if (!size) return;
  const auto columns = static_cast<std::size_t>(size->columns);
  if (columns != columns_) renderer_.resized(drawn_prompt, s.buf.text(), s.buf.cursor(), columns);
  columns_ = columns;
  rows_ = static_cast<std::size_t>(size->rows);
}

void LineEditor::redraw_search(Session& s, std::string_view query, bool failed) {
  const std::string prompt = search_prompt(query, failed);
  const std::string drawn = colour_ ? helper().highlight_prompt(prompt, false) : prompt;
  dirty_ = false;
  write(renderer_.redraw(drawn, prompt, s.buf.text(), s.buf.text(), s.buf.cursor(), columns()));
}

void LineEditor::finish_line(Session& s) {
  deferring_ = false;
  redraw(s);
  write(renderer_.move_to(s.prompt, s.buf.text(), s.buf.text().size(), columns()));
  write("\r\n");
  renderer_.reset();
}

}  // namespace lumivale::cli::editor
