#include "cli/editor/plain_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/editor/text.h"

namespace lumivale::cli::editor {

std::string apply_backspaces(std::string_view text) {
  if (text.find('\b') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t bs = text.find('\b', i);
    const std::size_t end = bs == std::string_view::npos ? text.size() : bs;
    out.append(text.substr(i, end - i));
    if (bs == std::string_view::npos) break;
    out.erase(prev_grapheme(out, out.size()));
    i = bs + 1;
  }
  return out;
}

PlainReader::LineStatus PlainReader::read_line(std::string& line, std::string& error) {
  for (;;) {
    const std::size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line.assign(pending_, 0, nl + 1);
      pending_.erase(0, nl + 1);
      return LineStatus::kLine;
    }
    if (at_end_) {
      if (pending_.empty()) return LineStatus::kEnd;
      line = std::move(pending_);
      pending_.clear();
      return LineStatus::kLine;
    }
    char buf[4096];
    const ssize_t n = ::read(in_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return LineStatus::kError;
    }
    if (n == 0) {
      at_end_ = true;
      continue;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

ReadResult PlainReader::read(std::string_view prompt, const Helper& helper) {
  if (!prompt.empty()) {
    for (std::size_t done = 0; done < prompt.size();) {
      const ssize_t n = ::write(out_, prompt.data() + done, prompt.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a prompt nobody sees does not stop the reading
      done += static_cast<std::size_t>(n);
    }
  }
  std::string gathered;
  std::string line;
  std::string error;
  for (;;) {
    switch (read_line(line, error)) {
      case LineStatus::kEnd:
        return ReadResult::eof();
      case LineStatus::kError:
        return ReadResult::error(error);
      case LineStatus::kLine:
        break;
    }
    gathered += line;
    bool lf = false;
    bool cr = false;
    if (!gathered.empty() && gathered.back() == '\n') {
      gathered.pop_back();
      lf = true;
      if (!gathered.empty() && gathered.back() == '\r') {
        gathered.pop_back();
        cr = true;
      }
    }
    gathered = apply_backspaces(gathered);
    if (helper.validate(gathered) == Validity::kComplete) return ReadResult::entry(gathered);
    if (cr) gathered += '\r';
    if (lf) gathered += '\n';
  }
}

}  // namespace lumivale::cli::editor
