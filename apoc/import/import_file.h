// What the import readers share: the file they read (local files only, the import-directory rule
// of LOAD CSV), their counters, and the bookkeeping of every entity they create.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::apoc {

inline constexpr std::string_view kImportLocalFilesOnly =
    "apoc.import.*: local files only (same policy as LOAD CSV)";

// What the CSV, GraphML and JSON readers report.
struct ImportCounts {
  std::uint64_t nodes = 0;
  std::uint64_t relationships = 0;
  std::uint64_t properties = 0;
  std::uint64_t rows = 0;
};

// The whole text of the file a statement names. A name holding "://" must begin with "file://"
// (else the Semantic local-files refusal, before any access); the place is then found by the
// import-directory rule. An unreadable file or text that is not UTF-8 is the Runtime error
// "apoc.import: cannot read '<path>': <reason>", the path without "file://". The text is charged
// to the statement's memory through `charge`, which the caller keeps while it uses the text.
std::string read_import_file(std::string_view named, cypher::eval::MemoryCharge& charge);

// The lines of a text split at each line feed, one carriage return before it removed.
std::vector<std::string_view> split_import_lines(std::string_view text);

// Whether the text holds nothing but white space (blanks, tabs, line ends, form feeds).
bool is_blank_text(std::string_view text);

// The text without white space at either end.
std::string_view trim_blank(std::string_view text);

// The exports write temporal values as their ISO text, which JSON and GraphML cannot mark: a
// String (or a list all of whose elements are such Strings) that is exactly the exports' text
// of a date, date-time, local date-time, time with offset or duration becomes that value. A bare
// time of day ("12:00") is too common as plain text to be taken for a local time and stays a
// String; so does every text that is not the exact text (2020-1-2, 2020-13-01).
// `value` is in stored form (user texts through core::stored_user_text).
void read_temporal_texts(core::PropertyValue& value);

// Creates through the statement's view (a read-only view refuses the write itself), then counts
// the entity in the statement's statistics and checks the store's constraints on it.
std::uint64_t import_create_node(core::GraphAccess& graph, const std::vector<std::string>& labels,
                                 core::PropertyMap properties);
std::uint64_t import_create_edge(core::GraphAccess& graph, std::uint64_t source,
                                 std::uint64_t target, std::string_view type,
                                 core::PropertyMap properties);

// A reader's id map: text to node id, later ids replacing earlier ones, each entry charged to the
// statement's memory.
class ImportIdMap {
 public:
  void put(std::string id, std::uint64_t node);
  // The node of an id, none for an id never put.
  std::optional<std::uint64_t> find(const std::string& id) const;

 private:
  std::unordered_map<std::string, std::uint64_t> ids_;
  cypher::eval::MemoryCharge charge_;
};

// The deadline and memory test every 4,096 steps of a reader.
class ImportPacer {
 public:
  void step() {
    if ((++steps_ & 4095) == 0) check();
  }

 private:
  static void check();
  std::uint64_t steps_ = 0;
};

}  // namespace lumivale::apoc
