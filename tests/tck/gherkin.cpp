// Line-oriented reader: Gherkin's subset here has no nesting beyond blocks of steps, so one pass
// with a little state (current block, open docstring) is enough.
#include "tests/tck/gherkin.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/file.h"

namespace lumivale::tck {
namespace {

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct ExamplesTable {
  std::vector<std::string> tags;
  std::vector<TableRow> rows;  // the first row is the header
  int line = 0;
};

// A Background, Scenario or Scenario Outline as written, before outline expansion.
struct Block {
  bool outline = false;
  std::string title;
  int line = 0;
  std::vector<std::string> tags;
  std::vector<Step> steps;
  std::vector<ExamplesTable> examples;
};

class FeatureReader {
 public:
  FeatureReader(std::string_view text, const std::string& file) : text_(text), file_(file) {}

  Feature read() {
    std::size_t pos = 0;
    int line_no = 0;
    while (pos <= text_.size()) {
      const std::size_t end = std::min(text_.find('\n', pos), text_.size());
      std::string_view line = text_.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++line_no;
      read_line(line, line_no);
      if (end == text_.size()) break;
      pos = end + 1;
    }
    if (docstring_step_) problem(docstring_line_, "unterminated docstring");
    return expand();
  }

 private:
  void problem(int line, const std::string& what) {
    if (!feature_.malformed) feature_.malformed = file_ + ":" + std::to_string(line) + ": " + what;
  }

  Block* current() {
    if (!blocks_.empty()) return &blocks_.back();
    if (background_) return &*background_;
    return nullptr;
  }

  void read_line(std::string_view raw, int line_no) {
    const std::string_view line = trim(raw);
    if (docstring_step_) {
      if (line.starts_with("\"\"\"")) {
        // The content ends before the closing line's newline.
        if (!docstring_text_.empty()) docstring_text_.pop_back();
        docstring_step_->docstring = std::move(docstring_text_);
        docstring_step_ = nullptr;
        return;
      }
      // Drop at most the opening quotes' indentation, and only white space.
      std::size_t drop = 0;
      while (drop < docstring_indent_ && drop < raw.size() &&
             (raw[drop] == ' ' || raw[drop] == '\t'))
        ++drop;
      docstring_text_.append(raw.substr(drop));
      docstring_text_.push_back('\n');
      return;
    }
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '@') {
      read_tags(line);
      return;
    }
    if (line.front() == '|') {
      read_table_row(line, line_no);
      return;
    }
    if (line.starts_with("\"\"\"")) {
      open_docstring(raw, line_no);
      return;
    }
    if (line.starts_with("Feature:")) {
      feature_.name = std::string(trim(line.substr(8)));
      feature_tags_ = std::exchange(pending_tags_, {});
      return;
    }
    if (line.starts_with("Background:")) {
      if (background_ || !blocks_.empty())
        problem(line_no, "Background after a scenario or repeated");
      background_.emplace();
      background_->line = line_no;
      pending_tags_.clear();
      return;
    }
    for (std::string_view key : {"Scenario Outline:", "Scenario Template:", "Scenario:"}) {
      if (line.starts_with(key)) {
        Block& block = blocks_.emplace_back();
        block.outline = key != "Scenario:";
        block.title = std::string(trim(line.substr(key.size())));
        block.line = line_no;
        block.tags = std::exchange(pending_tags_, {});
        return;
      }
    }
    for (std::string_view key : {"Examples:", "Scenarios:"}) {
      if (line.starts_with(key)) {
        if (blocks_.empty() || !blocks_.back().outline) {
          problem(line_no, "Examples outside a Scenario Outline");
          pending_tags_.clear();
          return;
        }
        ExamplesTable& table = blocks_.back().examples.emplace_back();
        table.line = line_no;
        table.tags = std::exchange(pending_tags_, {});
        return;
      }
    }
    for (std::string_view key : {"Given ", "When ", "Then ", "And ", "But ", "* "}) {
      if (line.starts_with(key) || line == trim(key)) {
        read_step(trim(key), trim(line.substr(std::min(key.size(), line.size()))), line_no);
        return;
      }
    }
    // Free text right after a title is its description; anywhere else it is a mistake.
    Block* block = current();
    if (block && (!block->steps.empty() || !block->examples.empty())) {
      problem(line_no, "unexpected line: " + std::string(line));
    } else if (!block && feature_.name.empty()) {
      problem(line_no, "unexpected line before Feature: " + std::string(line));
    }
  }

  void read_tags(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
      if (pos >= line.size() || line[pos] == '#') break;
      std::size_t end = pos;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      pending_tags_.emplace_back(line.substr(pos, end - pos));
      pos = end;
    }
  }

  void read_step(std::string_view keyword, std::string_view text, int line_no) {
    Block* block = current();
    if (!block) {
      problem(line_no, "step outside a scenario");
      return;
    }
    if (!block->examples.empty()) {
      problem(line_no, "step after Examples");
      return;
    }
    Step& step = block->steps.emplace_back();
    step.keyword = std::string(keyword);
    step.text = std::string(text);
    step.line = line_no;
  }

  void open_docstring(std::string_view raw, int line_no) {
    Block* block = current();
    Step* step = (block && !block->steps.empty()) ? &block->steps.back() : nullptr;
    if (!step || !block->examples.empty()) {
      problem(line_no, "docstring outside a step");
      step = nullptr;
    } else if (step->docstring || !step->table.empty()) {
      problem(line_no, "second argument for one step");
      step = nullptr;
    }
    // A misplaced docstring is still read to its end, so its lines are not taken for steps.
    discard_ = Step{};
    docstring_step_ = step ? step : &discard_;
    docstring_indent_ = raw.find('"');
    docstring_line_ = line_no;
    docstring_text_.clear();
  }

  void read_table_row(std::string_view line, int line_no) {
    TableRow row;
    row.line = line_no;
    std::string cell;
    bool closed = true;  // a lone "|" is a row without cells
    for (std::size_t i = 1; i < line.size(); ++i) {
      const char c = line[i];
      closed = false;
      if (c == '\\' && i + 1 < line.size() &&
          (line[i + 1] == '|' || line[i + 1] == '\\' || line[i + 1] == 'n')) {
        // Gherkin's cell escapes; any other backslash reaches the value parser unchanged.
        cell.push_back(line[i + 1] == 'n' ? '\n' : line[i + 1]);
        ++i;
      } else if (c == '|') {
        row.cells.emplace_back(trim(cell));
        cell.clear();
        closed = true;
      } else {
        cell.push_back(c);
      }
    }
    if (!closed) {
      problem(line_no, "table row does not end with |");
      return;
    }
    std::vector<TableRow>* table = nullptr;
    Block* block = current();
    if (block && !block->examples.empty()) {
      table = &block->examples.back().rows;
    } else if (block && !block->steps.empty() && !block->steps.back().docstring) {
      table = &block->steps.back().table;
    }
    if (!table) {
      problem(line_no, "table row outside a step or Examples");
      return;
    }
    if (!table->empty() && table->front().cells.size() != row.cells.size()) {
      problem(line_no, "table row has " + std::to_string(row.cells.size()) +
                           " cells, its header has " + std::to_string(table->front().cells.size()));
    }
    table->push_back(std::move(row));
  }

  // Replaces <name> for every name of the Examples header; a placeholder-shaped name that the
  // header lacks is a mistake in the file (only outline steps are searched).
  std::string substitute(std::string_view text, const std::map<std::string, std::string>& values,
                         int line_no) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t open = text.find('<', pos);
      if (open == std::string_view::npos) break;
      std::size_t end = open + 1;
      while (end < text.size() && is_identifier_char(text[end])) ++end;
      if (end == open + 1 || end >= text.size() || text[end] != '>') {
        out.append(text.substr(pos, open + 1 - pos));
        pos = open + 1;
        continue;
      }
      const std::string name(text.substr(open + 1, end - open - 1));
      out.append(text.substr(pos, open - pos));
      if (auto it = values.find(name); it != values.end()) {
        out.append(it->second);
      } else {
        problem(line_no, "placeholder <" + name + "> has no Examples column");
        out.append(text.substr(open, end + 1 - open));
      }
      pos = end + 1;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
  }

  Step substitute(const Step& step, const std::map<std::string, std::string>& values) {
    Step out = step;
    out.text = substitute(step.text, values, step.line);
    if (step.docstring) out.docstring = substitute(*step.docstring, values, step.line);
    for (TableRow& row : out.table)
      for (std::string& cell : row.cells) cell = substitute(cell, values, row.line);
    return out;
  }

  std::string id_base() const {
    std::string base = file_;
    if (base.ends_with(".feature")) base.resize(base.size() - 8);
    return base;
  }

  Feature expand() {
    feature_.file = file_;
    const std::string base = id_base();
    std::set<std::string> ids;
    for (const Block& block : blocks_) {
      std::string number;
      if (block.title.starts_with('[')) {
        const std::size_t close = block.title.find(']');
        number = block.title.substr(1, close == std::string::npos ? 0 : close - 1);
        if (number.empty() ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
          number.clear();
      }
      if (number.empty()) {
        problem(block.line, "scenario title has no number [n]: " + block.title);
        number = "L" + std::to_string(block.line);
      }
      std::vector<std::string> tags = feature_tags_;
      tags.insert(tags.end(), block.tags.begin(), block.tags.end());
      auto add = [&](std::string id, std::vector<Step> steps,
                     const std::vector<std::string>& more) {
        if (!ids.insert(id).second) problem(block.line, "scenario id " + id + " repeated");
        Scenario& s = feature_.scenarios.emplace_back();
        s.id = std::move(id);
        s.title = block.title;
        s.file = file_;
        s.line = block.line;
        s.tags = tags;
        s.tags.insert(s.tags.end(), more.begin(), more.end());
        if (background_) s.steps = background_->steps;
        s.steps.insert(s.steps.end(), std::make_move_iterator(steps.begin()),
                       std::make_move_iterator(steps.end()));
      };
      if (!block.outline) {
        add(base + ":" + number, block.steps, {});
        continue;
      }
      int row_number = 0;
      for (const ExamplesTable& table : block.examples) {
        if (table.rows.empty()) continue;
        const TableRow& header = table.rows.front();
        for (std::size_t r = 1; r < table.rows.size(); ++r) {
          std::map<std::string, std::string> values;
          for (std::size_t c = 0; c < header.cells.size() && c < table.rows[r].cells.size(); ++c)
            values[header.cells[c]] = table.rows[r].cells[c];
          std::vector<Step> steps;
          for (const Step& step : block.steps) steps.push_back(substitute(step, values));
          add(base + ":" + number + ":" + std::to_string(++row_number), std::move(steps),
              table.tags);
        }
      }
      if (row_number == 0) {
        problem(block.line, "Scenario Outline without Examples rows");
        add(base + ":" + number, block.steps, {});
      }
    }
    if (feature_.malformed && feature_.scenarios.empty()) {
      Scenario& s = feature_.scenarios.emplace_back();
      s.id = base;
      s.title = "(unreadable feature file)";
      s.file = file_;
    }
    for (Scenario& s : feature_.scenarios) s.malformed = feature_.malformed;
    return std::move(feature_);
  }

  std::string_view text_;
  std::string file_;
  Feature feature_;
  std::vector<std::string> feature_tags_;
  std::vector<std::string> pending_tags_;
  std::optional<Block> background_;
  std::vector<Block> blocks_;
  Step* docstring_step_ = nullptr;
  Step discard_;  // receives a misplaced docstring
  std::size_t docstring_indent_ = 0;
  int docstring_line_ = 0;
  std::string docstring_text_;
};

}  // namespace

bool Scenario::has_tag(std::string_view tag) const {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

Feature parse_feature(std::string_view text, const std::string& file) {
  return FeatureReader(text, file).read();
}

std::vector<Feature> load_features(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && it->path().extension() == ".feature")
        paths.push_back(it->path());
    }
  }
  if (paths.empty()) throw std::runtime_error("TCK features not found at " + dir.string());
  std::sort(paths.begin(), paths.end());
  std::vector<Feature> features;
  features.reserve(paths.size());
  for (const fs::path& path : paths) {
    const std::string text = platform::read_file(path);
    features.push_back(parse_feature(text, path.lexically_relative(dir).generic_string()));
  }
  return features;
}

}  // namespace lumivale::tck
