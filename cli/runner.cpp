#include "cli/runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>
#include <string>

#include "cli/display/error_display.h"
#include "cli/util/split_statements.h"
#include "cli/util/utf8.h"

namespace lumivale::cli {
namespace {

enum class TransactionWord { None, Begin, Commit, Rollback };

TransactionWord transaction_word(std::string_view piece) {
  const std::string_view trimmed = trim_white_space(piece);
  if (trimmed.size() > 8) return TransactionWord::None;
  std::string upper(trimmed);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "BEGIN") return TransactionWord::Begin;
  if (upper == "COMMIT") return TransactionWord::Commit;
  if (upper == "ROLLBACK") return TransactionWord::Rollback;
  return TransactionWord::None;
}

// The file's bytes, or the reason they cannot be had as text.
BackendResult<std::string> read_text_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return BackendResult<std::string>::failure(std::strerror(errno));
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    text.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) return BackendResult<std::string>::failure(std::strerror(error));
  if (const std::optional<std::size_t> bad = first_invalid_utf8(text)) {
    return BackendResult<std::string>::failure(invalid_utf8_text(*bad));
  }
  return text;
}

}  // namespace

void run_statements(ShellBackend& backend, std::string_view text, const ParameterMap& parameters,
                    OutputFormat format, const ShellOutput& output, const std::atomic<int>* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->load() != 0; };
  const auto say_cancelled = [&] {
    output.out->flush();
    *output.out << "cancelled\n";
    output.out->flush();
  };
  for (std::string_view piece : split_statements(text)) {
    if (stopped()) {
      say_cancelled();
      return;
    }
    const TransactionWord word = transaction_word(piece);
    if (word != TransactionWord::None) {
      BackendStatus status = word == TransactionWord::Begin    ? backend.begin()
                             : word == TransactionWord::Commit ? backend.commit()
                                                               : backend.rollback();
      if (!status.ok()) {
        print_error_line(*output.err, status.error());
        return;
      }
      *output.out << (word == TransactionWord::Begin    ? "Transaction started.\n"
                      : word == TransactionWord::Commit ? "Transaction committed.\n"
                                                        : "Transaction rolled back.\n");
      output.out->flush();
      continue;
    }
    BackendResult<ShellQueryResult> result = backend.run(piece, parameters);
    if (!result.ok() && stopped()) {
      say_cancelled();
      return;
    }
    if (!result.ok()) {
      print_query_error(*output.err, piece, result.error());
      return;
    }
    print_result(output, result.value(), format);
  }
}

void run_script_file(ShellBackend& backend, std::string_view path, const ParameterMap& parameters,
                     OutputFormat format, const ShellOutput& output, const std::atomic<int>* stop) {
  BackendResult<std::string> text = read_text_file(std::string(path));
  if (!text.ok()) {
    print_error_line(*output.err,
                     "Failed to read script '" + std::string(path) + "': " + text.error());
    return;
  }
  run_statements(backend, text.value(), parameters, format, output, stop);
}

ShellQueryResult embedded_result_from_engine(cypher::executor::QueryResult result) {
  ShellQueryResult out;
  // The shell's summary names the first nine counters (not the constraint ones).
  const auto all = cypher::eval::named_counters(result.statistics);
  const std::span<const std::pair<const char*, std::uint64_t>> counters(all.data(), 9);
  for (const auto& [name, count] : counters) {
    if (count > 0) {
      out.summary.emplace_back(name, PackStreamValue::integer(static_cast<std::int64_t>(count)));
    }
  }
  out.columns = std::move(result.columns);
  out.rows = std::move(result.records);
  out.plan = std::move(result.plan);
  return out;
}

}  // namespace lumivale::cli
