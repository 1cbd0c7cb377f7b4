#include "bench/script_import.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "bench/dataset/download.h"
#include "bench/driver.h"
#include "cypher/lexer/statement_lines.h"

namespace lumivale::bench {
namespace asio = boost::asio;
namespace {

std::string hex_tag(std::uint8_t tag) {
  static const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[tag >> 4] + digits[tag & 15];
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

// Lines split at line feeds through an 8192-byte buffer; a carriage return before the line feed
// is dropped, and `line_end` tells what the line ended with.
class LineReader {
 public:
  enum class Step { Line, End, Error };

  explicit LineReader(std::FILE* file) : file_(file) {}

  Step next(std::string& line, int& error) {
    line.clear();
    bool any = false;
    while (true) {
      if (pos_ == end_) {
        if (at_end_) break;
        end_ = std::fread(buf_, 1, sizeof buf_, file_);
        pos_ = 0;
        if (end_ < sizeof buf_) {
          if (std::ferror(file_)) {
            error = errno;
            std::clearerr(file_);
            at_end_ = true;
            return Step::Error;
          }
          at_end_ = true;
        }
        if (end_ == 0) break;
      }
      any = true;
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', end_ - pos_);
      if (nl != nullptr) {
        const std::size_t n = static_cast<const char*>(nl) - start;
        line.append(start, n);
        pos_ += n + 1;
        line_end_ = "\n";
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
          line_end_ = "\r\n";
        }
        return Step::Line;
      }
      line.append(start, end_ - pos_);
      pos_ = end_;
    }
    if (!any) return Step::End;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line_end_ = {};
    return Step::Line;
  }

  // "\r\n" or "\n" after the line last read, empty at the end of the file.
  std::string_view line_end() const { return line_end_; }

 private:
  std::FILE* file_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  std::string_view line_end_;
};

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

std::variant<std::unique_ptr<std::FILE, FileCloser>, std::string> open_script(
    const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return "failed to open " + path + ": " + os_error(errno);
  return f;
}

// The length in bytes of the Unicode white-space character at the start (`forward`) or the end
// of `s`, 0 when there is none.
std::size_t space_at(std::string_view s, bool forward) {
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  const char c = forward ? s.front() : s.back();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (const std::string_view w : kMultiByte) {
    if (s.size() >= w.size() &&
        (forward ? s.substr(0, w.size()) == w : s.substr(s.size() - w.size()) == w)) {
      return w.size();
    }
  }
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string fixed_places(double value, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);
  return buf;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view line) {
  while (const std::size_t n = space_at(line, true)) line.remove_prefix(n);
  while (const std::size_t n = space_at(line, false)) line.remove_suffix(n);
  return line;
}

asio::awaitable<std::variant<BatchCounts, std::string>> run_import_batch(
    BenchBolt& bolt, const std::vector<std::string>& batch) {
  using Result = std::variant<BatchCounts, std::string>;
  const QueryParams no_params;
  for (const std::string& statement : batch) {
    bolt.encode_run(statement, no_params);
    if (auto e = co_await bolt.write_message()) co_return Result("enqueue failed: " + e->display());
    bolt.encode_pull_all();
    if (auto e = co_await bolt.write_message()) co_return Result("enqueue failed: " + e->display());
  }
  if (auto e = co_await bolt.flush()) co_return Result("flush failed: " + e->display());

  BatchCounts counts;
  bool failed = false;
  const auto drain_error = [](const BenchBoltError& e) {
    return Result("drain failed: " + e.display());
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    std::uint8_t tag = 0;
    if (failed) {
      // After a failure the server ignores the rest of the batch: two answers each, unread.
      if (auto e = co_await bolt.read_message(tag)) co_return drain_error(*e);
      if (auto e = co_await bolt.read_message(tag)) co_return drain_error(*e);
      ++counts.failed;
      continue;
    }
    if (auto e = co_await bolt.read_message(tag)) co_return drain_error(*e);
    if (tag == kTagIgnored || tag == kTagFailure) {
      failed = true;
      if (!counts.first_failure) counts.first_failure = i;
      if (auto e = co_await bolt.read_message(tag)) co_return drain_error(*e);
      ++counts.failed;
      continue;
    }
    if (tag != kTagSuccess) {
      co_return drain_error(
          BenchBoltError::protocol("expected SUCCESS/FAILURE for RUN, got " + hex_tag(tag)));
    }
    while (true) {
      if (auto e = co_await bolt.read_message(tag)) co_return drain_error(*e);
      if (tag == kTagRecord) continue;
      if (tag == kTagSuccess) {
        ++counts.succeeded;
        break;
      }
      if (tag == kTagIgnored || tag == kTagFailure) {
        failed = true;
        if (!counts.first_failure) counts.first_failure = i;
        ++counts.failed;
        break;
      }
      co_return drain_error(
          BenchBoltError::protocol("unexpected tag during PULL: " + hex_tag(tag)));
    }
  }
  if (failed) {
    if (auto e = co_await bolt.reset()) co_return drain_error(*e);
  }
  co_return Result(counts);
}

asio::awaitable<std::optional<std::string>> import_script(BenchBolt& bolt,
                                                          const std::string& path) {
  std::uint64_t total = 0;
  {
    auto opened = open_script(path);
    if (auto* error = std::get_if<std::string>(&opened)) co_return *error;
    LineReader reader(std::get<0>(opened).get());
    std::string line;
    int error = 0;
    for (LineReader::Step step; (step = reader.next(line, error)) != LineReader::Step::End;) {
      ++total;
      if (step == LineReader::Step::Error) break;
    }
  }
  say("  Importing " + std::to_string(total) + " statements from " + path + " ...\n");
  say("  Pipeline batch size: " + std::to_string(IMPORT_BATCH_SIZE) + "\n");

  auto opened = open_script(path);
  if (auto* error = std::get_if<std::string>(&opened)) co_return *error;
  std::unique_ptr<std::FILE, FileCloser> file = std::move(std::get<0>(opened));
  LineReader reader(file.get());
  std::vector<std::string> batch;
  std::vector<std::uint64_t> batch_lines;
  batch.reserve(IMPORT_BATCH_SIZE);
  std::uint64_t errors = 0;
  std::uint64_t processed = 0;
  // One batch to its end: a failed statement is reported with its line and text, and the
  // statements the server ignored after it are sent again.
  const auto run_batch = [&]() -> asio::awaitable<std::optional<std::string>> {
    while (!batch.empty()) {
      auto outcome = co_await run_import_batch(bolt, batch);
      if (auto* text = std::get_if<std::string>(&outcome)) co_return *text;
      const BatchCounts& counts = std::get<BatchCounts>(outcome);
      if (!counts.first_failure) {
        processed += batch.size();
        break;
      }
      const std::size_t at = *counts.first_failure;
      ++errors;
      processed += at + 1;
      say("\n  Statement failed at line " + std::to_string(batch_lines[at]) + ": " + batch[at] +
          "\n");
      batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(at + 1));
      batch_lines.erase(batch_lines.begin(),
                        batch_lines.begin() + static_cast<std::ptrdiff_t>(at + 1));
    }
    batch.clear();
    batch_lines.clear();
    co_return std::nullopt;
  };
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t line_number = 0;
  std::uint64_t statement_line = 0;
  std::string line;
  // A statement whose string, name or comment goes on past the line end takes in the lines after
  // it, so a line break inside quoted text never starts a statement of its own.
  cypher::StatementLines gathered;
  bool ended = false;
  while (!ended) {
    int error = 0;
    const LineReader::Step step = reader.next(line, error);
    std::string_view text;
    if (step == LineReader::Step::End) {
      if (!gathered.holding()) break;
      text = gathered.finish();
      ended = true;
    } else {
      ++line_number;
      if (step == LineReader::Step::Error) {
        co_return "read error at line " + std::to_string(line_number) + ": " + os_error(error);
      }
      if (!dataset::is_valid_utf8(line)) {
        co_return "read error at line " + std::to_string(line_number) +
            ": stream did not contain valid UTF-8";
      }
      if (!gathered.holding()) statement_line = line_number;
      if (!gathered.add(line, reader.line_end())) continue;
      text = gathered.text();
    }
    const std::string_view statement = trim_unicode_space(text);
    if (statement.empty() || statement.substr(0, 2) == "//") {
      gathered.clear();
      ++processed;
      continue;
    }
    batch.emplace_back(statement);
    batch_lines.push_back(statement_line);
    gathered.clear();
    if (batch.size() < IMPORT_BATCH_SIZE) continue;
    if (auto failure = co_await run_batch()) co_return *failure;
    if (processed % 10000 <= IMPORT_BATCH_SIZE - 1) {
      say("\r  " + std::to_string(processed) + "/" + std::to_string(total) + " (" +
          fixed_places(static_cast<double>(processed) / seconds_since(start), 0) + " stmt/s)");
    }
  }
  file.reset();
  if (auto failure = co_await run_batch()) co_return *failure;
  const double elapsed = seconds_since(start);
  say("\n  Import complete: " + std::to_string(processed) + " statements, " +
      std::to_string(errors) + " errors, " + fixed_places(elapsed, 1) + "s (" +
      fixed_places(static_cast<double>(processed) / elapsed, 0) + " stmt/s)\n");
  if (errors != 0) {
    say("  Warning: " + std::to_string(errors) + "/" + std::to_string(processed) +
        " statements had errors\n");
  }
  if (errors != 0) co_return std::to_string(errors) + " statements failed";
  co_return std::nullopt;
}

asio::awaitable<void> run_import(BenchBolt& bolt, const std::string& path) {
  std::optional<std::string> failure = co_await import_script(bolt, path);
  if (failure) {
    say("Import failed: " + *failure + "\n");
    end_process(1);
  }
}

}  // namespace lumivale::bench
