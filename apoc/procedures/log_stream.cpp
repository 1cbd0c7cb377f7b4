// apoc.log.stream: the lines of a text file, or, when the path names no regular file (nothing
// there, a directory, a symbolic link), the server's recent log lines; optionally only the last
// N. The path goes through the file gate like every other file a statement opens: confined to
// the import directory (or the server's log directory) on a server, used as given (a leading
// "file://" dropped) by the embedded tools. Each row carries the line's position among all lines
// of its source and the path argument exactly as passed. The server's log (the buffer and the
// files of the log directory) is read by administrators only.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/log_source.h"
#include "apoc/procedures/lenient_argument.h"
#include "apoc/procedures/procedures.h"
#include "core/storage/memory_limit.h"
#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/frame/slot_value.h"
#include "cypher/session/admin_check.h"
#include "cypher/unicode_text.h"
#include "platform/file.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

[[noreturn]] void log_read_error(const std::string& path, int code) {
  throw CypherError::runtime("apoc.log.stream: cannot read '" + path +
                             "': " + std::error_code(code, std::system_category()).message());
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::is_regular_file(status);
}

// The whole file as UTF-8 text, refused before it is read when holding it would pass the memory
// limit.
std::string read_text_file(const std::string& path, const std::filesystem::path& place) {
  std::string text;
  try {
    platform::File file = platform::File::open(place, platform::OpenMode::kRead);
    const std::uint64_t size = file.size();
    if (core::memory_limit() != 0 && size > core::memory_limit())
      cypher::eval::throw_memory_limit_error();
    text.resize(size);
    std::size_t done = 0;
    for (;;) {
      if (done == text.size()) text.resize(text.size() + 65536);  // the file grew meanwhile
      const std::size_t n =
          file.read(std::as_writable_bytes(std::span(text.data() + done, text.size() - done)));
      if (n == 0) break;
      done += n;
    }
    text.resize(done);
  } catch (const std::system_error& error) {
    log_read_error(path, error.code().value());
  }
  if (!core::is_valid_utf8(text)) log_read_error(path, EILSEQ);
  return text;
}

// Rows written straight into the three columns' slots.
class LineRows {
 public:
  explicit LineRows(const cypher::procedure::FamilyCall& call)
      : line_no_(yield_slot_of(call, "lineNo")),
        line_(yield_slot_of(call, "line")),
        path_(yield_slot_of(call, "path")) {}

  void add(const cypher::frame::Row& input, std::size_t line_no, std::string_view line,
           const CypherValue& path) {
    cypher::frame::Row row = cypher::frame::clone_row(input.slots());
    const auto set = [&](const std::optional<std::size_t>& slot, CypherValue value) {
      if (slot && *slot < row.size()) row[*slot] = cypher::frame::slot_from_value(std::move(value));
    };
    set(line_no_, CypherValue::integer(static_cast<std::int64_t>(line_no)));
    set(line_, CypherValue::string(std::string(line)));
    if (path_) set(path_, path);
    rows_.push_back(std::move(row));
    if (rows_.size() >= next_check_) {
      cypher::eval::check_query_limits();
      next_check_ = rows_.size() + kRowsPerCheck;
    }
  }
  std::vector<cypher::frame::Row> take() { return std::move(rows_); }

 private:
  static constexpr std::size_t kRowsPerCheck = 4096;
  std::optional<std::size_t> line_no_, line_, path_;
  std::vector<cypher::frame::Row> rows_;
  std::size_t next_check_ = kRowsPerCheck;
};

std::optional<std::int64_t> last_lines(const std::optional<CypherValue>& config) {
  if (!config || !config->is(ValueKind::Map)) return std::nullopt;
  const auto it = config->as_map().find("last");
  if (it == config->as_map().end() || !it->second.is(ValueKind::Integer)) return std::nullopt;
  return it->second.as_int();
}

template <class Lines>
void add_lines(LineRows& rows, const cypher::frame::Row& input, const Lines& lines,
               std::optional<std::int64_t> last, const CypherValue& path) {
  for (std::size_t i = log_tail_skip(lines.size(), last); i < lines.size(); ++i) {
    rows.add(input, i, lines[i], path);
  }
}

// Whether `place` lies inside `dir` (both as the file system resolves them).
bool inside(const std::filesystem::path& place, const std::optional<std::filesystem::path>& dir) {
  if (!dir) return false;
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::weakly_canonical(*dir, ec);
  if (ec) return false;
  const std::filesystem::path relative = place.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// The server's log, its buffer as its files, shows every user's statements and whatever they
// carried: only an administrator reads it. A file of the import directory is anybody's.
void check_may_read_server_log() {
  if (!cypher::session::caller_may_administer()) {
    throw CypherError::semantic("apoc.log.stream: reading the server log requires the admin role");
  }
}

std::vector<cypher::frame::Row> log_stream(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  LineRows rows(call);
  for (const cypher::frame::Row& input : call.rows) {
    const CypherValue path = eval_argument(call, 0, input);
    if (!path.is(ValueKind::String)) continue;
    const std::optional<std::int64_t> last = last_lines(lenient_optional_argument(call, 1, input));
    std::string_view named = path.as_string();
    const std::filesystem::path place = cypher::csv::resolve_local_file(
        named, "apoc.log.stream", cypher::csv::LocalFileUse::kServerLog);
    if (names_regular_file(place)) {
      const cypher::csv::ExternalAccessPolicy policy = cypher::csv::external_access_policy();
      if (policy.import_directory && !inside(place, policy.import_directory)) {
        check_may_read_server_log();
      }
      if (named.starts_with("file://")) named.remove_prefix(7);
      const std::string text = read_text_file(std::string(named), place);
      add_lines(rows, input, log_text_lines(text), last, path);
    } else {
      check_may_read_server_log();
      add_lines(rows, input, log_buffer_snapshot(), last, path);
    }
  }
  return rows.take();
}

}  // namespace

void install_log_stream_procedure() { set_family_handler("log_stream", &log_stream); }

}  // namespace lumivale::apoc
