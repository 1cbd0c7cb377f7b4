// apoc.load.json and apoc.load.jsonArray: a local JSON file read whole and turned into rows. A
// top-level array gives one row per element; apoc.load.json reads a text that is not one JSON
// value as JSON Lines (one value per non-blank line, arrays not spread), jsonArray has no such
// fallback. Paths follow LOAD CSV's rule: "://" only as a leading lower-case "file://", and the
// import directory confines the rest where the server sets one.
#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/export_file.h"
#include "apoc/procedures/column_rows.h"
#include "apoc/procedures/procedures.h"
#include "core/graph/property_value.h"
#include "core/storage/memory_limit.h"
#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/functions/json.h"
#include "cypher/unicode_text.h"
#include "platform/file.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::trim_white_space;
using cypher::ValueKind;

namespace {

constexpr std::string_view kJsonRefusal =
    "apoc.load.json supports local files only (same policy as LOAD CSV)";
constexpr std::string_view kJsonArrayRefusal = "apoc.load.jsonArray supports local files only";

struct LoadForm {
  std::string_view refusal;
  std::string_view prefix;        // in front of the runtime errors, with its ": "
  std::string_view policy_name;   // names the procedure in the import-directory errors
  bool json_lines = false;
};

constexpr LoadForm kLoadJson{kJsonRefusal, "apoc.load.json: ", "apoc.load.json", true};
constexpr LoadForm kLoadJsonArray{kJsonArrayRefusal, "", "apoc.load.jsonArray", false};

[[noreturn]] void cannot_open(const LoadForm& form, const std::string& path, int code) {
  throw CypherError::runtime(std::string(form.prefix) + "cannot open '" + path +
                             "': " + std::error_code(code, std::system_category()).message());
}

// The whole file, refused before it is read when holding it would pass the memory limit.
std::string read_whole_file(const LoadForm& form, const std::string& path,
                            const std::filesystem::path& place) {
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
    cannot_open(form, path, error.code().value());
  }
  if (!core::is_valid_utf8(text)) cannot_open(form, path, EILSEQ);
  return text;
}

[[noreturn]] void invalid_json(const LoadForm& form, const cypher::functions::JsonError& error) {
  throw CypherError::runtime(std::string(form.prefix) + "invalid JSON: " + error.text());
}

void rows_of_document(cypher::functions::JsonValue&& document, const cypher::frame::Row& input,
                      ColumnRows& rows) {
  CypherValue value = cypher::functions::value_from_json(std::move(document));
  if (!value.is(ValueKind::List)) {
    rows.add(input, std::move(value));
    return;
  }
  rows.reserve_more(value.as_list().size());
  for (CypherValue& element : value.as_list()) rows.add(input, std::move(element));
}

void rows_of_lines(const LoadForm& form, std::string_view text, const cypher::frame::Row& input,
                   ColumnRows& rows) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty()) continue;
    cypher::functions::JsonParse parsed = cypher::functions::parse_json(line);
    if (!parsed.value) invalid_json(form, parsed.error);
    rows.add(input, cypher::functions::value_from_json(std::move(*parsed.value)));
  }
}

void load_rows(const cypher::procedure::FamilyCall& call, const cypher::frame::Row& input,
               const LoadForm& form, ColumnRows& rows) {
  const CypherValue named = eval_argument(call, 0, input);
  if (!named.is(ValueKind::String)) return;
  const std::string path = local_file_path(named.as_string(), form.refusal);
  const std::filesystem::path place =
      cypher::csv::resolve_local_file(named.as_string(), form.policy_name);
  const std::string text = read_whole_file(form, path, place);
  cypher::functions::JsonParse parsed = cypher::functions::parse_json(text);
  if (parsed.value) {
    rows_of_document(std::move(*parsed.value), input, rows);
  } else if (form.json_lines) {
    rows_of_lines(form, text, input, rows);
  } else {
    invalid_json(form, parsed.error);
  }
}

std::vector<cypher::frame::Row> json_load(const ApocCall& apoc) {
  const LoadForm& form = apoc.lowered == "apoc.load.jsonarray" ? kLoadJsonArray : kLoadJson;
  ColumnRows rows(apoc.call, "value");
  for (const cypher::frame::Row& input : apoc.call.rows) load_rows(apoc.call, input, form, rows);
  return rows.take();
}

}  // namespace

void install_json_load_procedures() { set_family_handler("json_load", &json_load); }

}  // namespace lumivale::apoc
