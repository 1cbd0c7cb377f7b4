// Runs the shell's line editor on its own, for tests that type at it in a real terminal: every
// read is appended to the --out file as one line ("entry" and the entry as a JSON string,
// "interrupted", "eof" or "error" and the reason).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/editor/line_editor.h"
#include "cli/helper/cypher_helper.h"

namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumivale::cli;
  std::vector<std::string> names;
  bool highlight = true;
  std::string history_file;
  std::string out_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--names") {
      for (std::string& n : split_commas(value())) names.push_back(std::move(n));
    } else if (arg == "--names-file") {
      std::ifstream in(value());
      for (std::string line; std::getline(in, line);) names.push_back(line);
    } else if (arg == "--no-highlight") {
      highlight = false;
    } else if (arg == "--history") {
      history_file = value();
    } else if (arg == "--out") {
      out_file = value();
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }
  if (out_file.empty()) {
    std::cerr << "--out is required\n";
    return 2;
  }
  helper::SharedSchemaNames shared;
  shared.replace(names);
  const helper::CypherHelper cypher(shared, highlight);
  editor::LineEditor line_editor;
  line_editor.set_helper(&cypher);
  if (!history_file.empty()) line_editor.history().load(history_file);
  for (;;) {
    const editor::ReadResult r = line_editor.read_line("probe> ");
    std::string line;
    switch (r.kind) {
      case editor::ReadResult::Kind::kEntry: line = "entry " + json_string(r.text); break;
      case editor::ReadResult::Kind::kInterrupted: line = "interrupted"; break;
      case editor::ReadResult::Kind::kEof: line = "eof"; break;
      case editor::ReadResult::Kind::kError: line = "error " + r.text; break;
    }
    {
      std::ofstream out(out_file, std::ios::app | std::ios::binary);
      out << line << '\n';
    }
    if (r.kind == editor::ReadResult::Kind::kEof || r.kind == editor::ReadResult::Kind::kError) {
      break;
    }
  }
  if (!history_file.empty()) line_editor.history().save(history_file);
  return 0;
}
