#include "apoc/import/import_file.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "apoc/export_file.h"
#include "core/graph/stored_text.h"
#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/write_constraint_checks.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/temporal/temporal_text.h"
#include "platform/file.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// The byte offset of the first sequence that is not well-formed UTF-8 (an overlong form, a
// surrogate, a value above U+10FFFF or a sequence cut short), or none for valid text.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t at = 0;
  const std::size_t size = text.size();
  while (at < size) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return at;
    }
    if (size - at < length) return at;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return at;
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return at;
    }
    at += length;
  }
  return std::nullopt;
}

}  // namespace

std::string read_import_file(std::string_view named, cypher::eval::MemoryCharge& charge) {
  const std::string path = local_file_path(named, kImportLocalFilesOnly);
  const std::filesystem::path target = cypher::csv::resolve_local_file(named, "apoc.import");
  std::string text;
  try {
    platform::File file = platform::File::open(target, platform::OpenMode::kRead);
    std::size_t used = 0;
    while (true) {
      text.resize(used + kReadChunk);
      charge.add(kReadChunk);
      const std::size_t got =
          file.read(std::as_writable_bytes(std::span(text.data() + used, kReadChunk)));
      used += got;
      if (got == 0) break;
    }
    text.resize(used);
    charge.sub(kReadChunk);
  } catch (const std::system_error& error) {
    throw CypherError::runtime("apoc.import: cannot read '" + path +
                               "': " + error.code().message());
  }
  if (const std::optional<std::size_t> fault = first_invalid_utf8(text)) {
    throw CypherError::runtime("apoc.import: cannot read '" + path + "': invalid UTF-8 at byte " +
                               std::to_string(*fault));
  }
  return text;
}

std::vector<std::string_view> split_import_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = text.find('\n', from);
    std::string_view line =
        text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  // A final line feed ends the last line; it does not open an empty one.
  if (text.ends_with('\n')) lines.pop_back();
  return lines;
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool is_blank_text(std::string_view text) {
  for (const char c : text) {
    if (!is_blank(c)) return false;
  }
  return true;
}

std::string_view trim_blank(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::uint64_t import_create_node(core::GraphAccess& graph, const std::vector<std::string>& labels,
                                 core::PropertyMap properties) {
  const std::uint64_t id = graph.create_node(labels, std::move(properties));
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    ++statistics->nodes_created;
  cypher::operators::check_node_constraints(graph, id);
  return id;
}

std::uint64_t import_create_edge(core::GraphAccess& graph, std::uint64_t source,
                                 std::uint64_t target, std::string_view type,
                                 core::PropertyMap properties) {
  const std::uint64_t id = graph.create_edge(source, target, type, std::move(properties));
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics()) {
    ++statistics->relationships_created;
  }
  cypher::operators::check_relationship_constraints(graph, id);
  return id;
}

void ImportIdMap::put(std::string id, std::uint64_t node) {
  const std::size_t bytes = id.size();
  const auto [it, inserted] = ids_.insert_or_assign(std::move(id), node);
  if (inserted) charge_.add(cypher::eval::kHashEntryBytes + sizeof(*it) + bytes);
}

std::optional<std::uint64_t> ImportIdMap::find(const std::string& id) const {
  const auto it = ids_.find(id);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void ImportPacer::check() { cypher::eval::check_query_limits(); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The stored form of a temporal value whose text is exactly `text` (the text the JSON export
// writes for it), or none.
template <class Parse, class Make>
std::optional<std::string> exact_temporal(std::string_view text, core::StoredTextKind kind,
                                          Parse parse, Make make) {
  const auto parsed = cypher::temporal::try_parse(parse, text);
  if (!parsed) return std::nullopt;
  std::string canonical = cypher::temporal::temporal_to_text(make(*parsed));
  if (canonical != text) return std::nullopt;
  return core::stored_temporal_text(kind, canonical);
}

std::optional<std::string> stored_temporal(std::string_view text) {
  using namespace cypher::temporal;
  if (text.size() >= 3 && text[0] == 'P') {
    return exact_temporal(text, core::StoredTextKind::Duration, parse_duration_text,
                          CypherValue::duration);
  }
  if (text.size() < 6) return std::nullopt;  // 10:00Z is the shortest
  const bool signed_year = text[0] == '+' || text[0] == '-';
  if (!signed_year && !is_digit(text[0])) return std::nullopt;
  if (!signed_year && text[2] == ':') {
    return exact_temporal(text, core::StoredTextKind::Time, parse_time_text, CypherValue::time);
  }
  if (!signed_year && text[4] != '-') return std::nullopt;
  if (text.find('T') == std::string_view::npos) {
    return exact_temporal(text, core::StoredTextKind::Date, parse_date_text, CypherValue::date);
  }
  if (auto local = exact_temporal(text, core::StoredTextKind::LocalDateTime,
                                  parse_local_datetime_text, CypherValue::local_date_time)) {
    return local;
  }
  return exact_temporal(text, core::StoredTextKind::DateTime, parse_datetime_text,
                        CypherValue::date_time);
}

}  // namespace

void read_temporal_texts(core::PropertyValue& value) {
  auto& data = value.data();
  if (auto* text = std::get_if<std::string>(&data)) {
    if (std::optional<std::string> stored = stored_temporal(*text)) *text = std::move(*stored);
  } else if (auto* list = std::get_if<core::PropertyValue::List>(&data)) {
    // A list property holds one kind: its texts become temporal values only when all of them
    // are such texts, so a list of strings never turns into a mix.
    std::vector<std::string> stored;
    stored.reserve(list->size());
    for (const core::PropertyValue& element : *list) {
      const auto* text = std::get_if<std::string>(&element.data());
      std::optional<std::string> temporal = text ? stored_temporal(*text) : std::nullopt;
      if (!temporal) return;
      stored.push_back(std::move(*temporal));
    }
    for (std::size_t i = 0; i < stored.size(); ++i)
      (*list)[i] = core::PropertyValue(std::move(stored[i]));
  }
}

}  // namespace lumivale::apoc
