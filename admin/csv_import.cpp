// The bulk import, one chunk of records at a time in four steps: fields are split, typed and (for
// relationships) resolved on the pool; one pass in row order hands out ids and interns names in
// the order a row-by-row build would; the property records are encoded and checked on the pool
// while the node ids enter the id map (its tables side by side, each in row order); a last pass
// in row order prints and counts, and stops at the first failure. The records go to the store's
// parallel rebuild once every file has been read.
#include "admin/csv_import.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "admin/csv_input/csv_reader.h"
#include "admin/csv_input/csv_value.h"
#include "admin/id_index.h"
#include "core/graph/adjacency.h"
#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/graph/meta_budget.h"
#include "core/graph/parallel_jobs.h"
#include "core/graph/rebuild.h"
#include "core/storage/database_file.h"

namespace lumivale::admin {
namespace {

using core::PropertyValue;

// Id text to node id, one map for the run; a later node of the same text replaces the entry.
using IdMap = IdIndex;

// One property of a row: the file's key (an index into its sorted key names) and the value.
struct RowProperty {
  std::uint32_t key = 0;
  PropertyValue value;
};

enum class RowStatus : std::uint8_t {
  kOk,
  kBad,           // the reader's error: skipped with a line in skip mode
  kStartMissing,  // relationship ends absent from the id map: skipped silently
  kEndMissing,
};

struct Row {
  RowStatus status = RowStatus::kOk;
  bool has_id = false;
  std::string text;  // the id (nodes), the reader's error, or the id not found
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::vector<RowProperty> properties;  // ascending key, no Nulls
  std::uint64_t entity = 0;             // the node or relationship id handed out
  std::size_t slot = 0;                 // relationships: the place in their record list
  // Relationships, between splitting and the id lookups: both ends' texts (views into the chunk,
  // or into the copies when unescaping made them) and their hashes, or their nodes.
  std::string_view ends[2];
  std::string end_copies[2];
  std::uint64_t end_hashes[2] = {0, 0};
  std::optional<std::uint32_t> end_nodes[2];  // where the id map's number array answered

  // Made ready for the next chunk's row in its place, keeping the buffers it has grown.
  void start_again() {
    status = RowStatus::kOk;
    has_id = false;
    text.clear();
    properties.clear();
  }
};

// A failure that ends the run, at a row of the current chunk.
struct Fatal {
  std::size_t row = 0;
  std::string text;
};

void keep_first(std::optional<Fatal>& fatal, std::size_t row, std::string text) {
  if (!fatal || row < fatal->row) fatal = Fatal{row, std::move(text)};
}

std::string graph_error_text(const core::GraphError& e) { return e.what(); }

// A record that does not fit, named as the server names it, with the file and line it came from:
// "record too large: … (node 7 :Doc, docs.csv line 9; largest properties: body 50006 bytes)".
std::string too_large_text(const core::GraphError& e, std::string element, const std::string& path,
                           const CsvPosition& at, const core::Interner& names,
                           const core::CompactProps& properties) {
  const auto* p = e.get_if<core::GraphError::RecordTooLarge>();
  if (p == nullptr) return graph_error_text(e);
  element += ", " + path + " line " + std::to_string(at.line) +
             core::largest_properties(names, properties);
  return graph_error_text(
      core::GraphError(core::GraphError::RecordTooLarge{p->size, p->capacity, std::move(element)}));
}

// What the columns of a file mean.
struct Columns {
  std::size_t count = 0;                 // fields per record
  std::vector<std::string> keys;         // distinct property names, ascending
  std::vector<std::int64_t> column_key;  // per column: key index, or -1
  std::vector<std::size_t> id_columns;   // node files: every ":ID" column
  std::size_t start = 0, end = 0;        // relationship files
};

Columns node_columns(const std::vector<std::string>& header) {
  Columns c;
  c.count = header.size();
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& name = header[i];
    if (name == ":ID") c.id_columns.push_back(i);
    if (name.empty() || name[0] != ':') c.keys.push_back(name);
  }
  std::sort(c.keys.begin(), c.keys.end());
  c.keys.erase(std::unique(c.keys.begin(), c.keys.end()), c.keys.end());
  c.column_key.assign(header.size(), -1);
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& name = header[i];
    if (!name.empty() && name[0] == ':') continue;
    c.column_key[i] = std::lower_bound(c.keys.begin(), c.keys.end(), name) - c.keys.begin();
  }
  return c;
}

// Interns names into the rebuild's name table with the checks the store makes when it interns.
class NameTable {
 public:
  explicit NameTable(core::Interner& interner) : interner_(interner) {}

  std::uint32_t intern(std::string_view name) {
    if (auto id = interner_.lookup(name)) return *id;
    const core::MetaBudget& budget = core::file_meta_budget();
    const std::uint64_t grown = bytes_ + budget.name_bytes(name);
    if (!budget.names_surely_fit(grown)) {
      std::vector<std::string_view> names;
      names.reserve(interner_.size());
      for (std::uint32_t i = 0; i < interner_.size(); ++i) names.push_back(interner_.name(i));
      budget.check_names(names, name);
    }
    bytes_ = grown;
    return interner_.intern(name);
  }

 private:
  core::Interner& interner_;
  std::uint64_t bytes_ = 0;
};

// State shared by every file of a run.
struct Run {
  char delimiter = ',';
  bool skip = false;
  std::size_t block_bytes = 0;
  Progress* progress = nullptr;
  CsvImportCounts* counts = nullptr;
  IdMap ids;
  core::RebuildInput input;
  NameTable names{input.interner};
};

bool all_ascii(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

// Splits a record and checks it against the header; the error text when the reader refuses it.
std::optional<std::string> split_checked(std::string_view record, const CsvPosition& at,
                                         char delimiter, std::size_t expected,
                                         std::vector<std::string_view>& fields,
                                         std::string& scratch) {
  split_csv_record(record, delimiter, fields, scratch);
  if (fields.size() != expected) return csv_field_count_error(at, fields.size(), expected);
  // The fields hold the record's bytes: when those are all ASCII, so are theirs.
  if (all_ascii(record)) return std::nullopt;
  if (auto fault = find_invalid_utf8(fields)) return csv_utf8_error(at, *fault);
  return std::nullopt;
}

// The typed non-Null values of a row in key order; a later column of the same name wins.
void type_properties(const Columns& columns, const std::vector<std::string_view>& fields,
                     std::vector<std::optional<PropertyValue>>& slots,
                     std::vector<RowProperty>& out) {
  out.clear();
  bool any = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::int64_t key = columns.column_key[i];
    if (key < 0) continue;
    PropertyValue v = parse_csv_value(fields[i]);
    if (v.is_null()) continue;
    slots[static_cast<std::size_t>(key)] = std::move(v);
    any = true;
  }
  if (!any) return;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k]) continue;
    out.push_back({static_cast<std::uint32_t>(k), std::move(*slots[k])});
    slots[k].reset();
  }
}

// Opens a file and reads its header; the header's fields and the first chunk (its data rows
// follow the header record).
struct OpenedFile {
  std::unique_ptr<CsvBlockReader> reader;
  std::vector<std::string> header;
  CsvChunk chunk;
  std::size_t first_row = 0;  // index in chunk.records of the first data row
  bool has_chunk = false;
};

OpenedFile open_file(const Run& run, const std::string& path) {
  OpenedFile f;
  try {
    f.reader = std::make_unique<CsvBlockReader>(path, run.delimiter, run.block_bytes);
    f.has_chunk = f.reader->next(f.chunk);
  } catch (const std::system_error& e) {
    throw ImportError(e.code().message());
  } catch (const CsvError& e) {
    throw ImportError(e.what());
  }
  if (!f.has_chunk) return f;  // an empty file: an empty header and no rows
  const CsvRecordSpan& r = f.chunk.records.front();
  std::vector<std::string_view> fields;
  std::string scratch;
  split_csv_record(std::string_view(f.chunk.data).substr(r.begin, r.end - r.begin), run.delimiter,
                   fields, scratch);
  if (auto fault = find_invalid_utf8(fields)) throw ImportError(csv_utf8_error(r.position, *fault));
  f.header.assign(fields.begin(), fields.end());
  f.first_row = 1;
  return f;
}

// Calls `chunk_rows(chunk, first, count)` for each chunk of data rows, reading the next chunk
// while the current one is worked on.
template <class ChunkRows>
void for_each_chunk(OpenedFile& f, ChunkRows&& chunk_rows) {
  if (!f.has_chunk) return;
  // Two chunks take turns, so their buffers are reused.
  CsvChunk current = std::move(f.chunk);
  CsvChunk next;
  std::size_t first = f.first_row;
  while (true) {
    bool more = false;
    std::exception_ptr read_error;
    core::parallel_jobs(
        [&] {
          try {
            more = f.reader->next(next);
          } catch (...) {
            read_error = std::current_exception();
          }
        },
        [&] { chunk_rows(current, first, current.records.size() - first); });
    // A read error belongs to the rows after this chunk: reported only once they are reached.
    if (read_error) {
      try {
        std::rethrow_exception(read_error);
      } catch (const std::system_error& e) {
        throw ImportError(e.code().message());
      } catch (const CsvError& e) {
        throw ImportError(e.what());
      }
    }
    if (!more) return;
    std::swap(current, next);
    first = 0;
  }
}

std::string_view record_text(const CsvChunk& chunk, std::size_t i) {
  const CsvRecordSpan& r = chunk.records[i];
  return std::string_view(chunk.data).substr(r.begin, r.end - r.begin);
}

// Step 3, shared: the property record of a row from the key ids interned so far.
core::CompactProps encode_row(const Row& row, const std::vector<std::uint32_t>& key_ids) {
  std::vector<std::uint8_t> bytes;
  for (const RowProperty& p : row.properties) {
    core::compact_props::encode_entry(bytes, key_ids[p.key], p.value);
  }
  return core::CompactProps(std::move(bytes), static_cast<std::uint16_t>(row.properties.size()));
}

constexpr std::uint64_t kProgressEvery = 10000;

// The records a file holds at the bytes per record of `chunk` (a little more, never less than
// the chunk's).
std::size_t expected_rows(const OpenedFile& f, const CsvChunk& chunk, std::size_t count) {
  if (count == 0 || chunk.data.empty()) return count;
  const double per_record = static_cast<double>(chunk.data.size()) / static_cast<double>(count);
  const auto expected = static_cast<std::size_t>(
      static_cast<double>(f.reader->file_size()) / per_record * 1.05 + 1024);
  return std::max(expected, count);
}

// Room for the rest of the file's records, so the record vector is not moved again and again
// while it grows.
template <class Records>
void reserve_for_file(Records& records, const OpenedFile& f, const CsvChunk& chunk,
                      std::size_t count) {
  if (records.capacity() < records.size() + count) {
    records.reserve(records.size() + expected_rows(f, chunk, count));
  }
}

// Step 4, shared: messages, counters and the spinner in row order, then the failure.
void report_rows(Run& run, const std::vector<Row>& rows, std::size_t count,
                 const std::optional<Fatal>& fatal, std::uint64_t& run_counter,
                 std::uint64_t& file_count, Progress::Spinner& spinner, const char* unit) {
  const std::size_t stop = fatal ? fatal->row : count;
  for (std::size_t i = 0; i < stop; ++i) {
    const Row& row = rows[i];
    if (row.status == RowStatus::kBad) {
      ++run.counts->skipped;
      run.progress->line("  skipping bad row: " + row.text);
      continue;
    }
    if (row.status != RowStatus::kOk) {
      ++run.counts->skipped;
      continue;
    }
    ++run_counter;
    ++file_count;
    if (run_counter % kProgressEvery == 0) {
      spinner.set_message(std::to_string(run_counter) + " " + unit);
    }
  }
  if (fatal) throw ImportError(fatal->text);
}

// Step 4 for rows that all became records: the counters and the spinner as report_rows leaves
// them.
void count_rows(std::uint64_t& run_counter, std::size_t rows, std::uint64_t& file_count,
                Progress::Spinner& spinner, const char* unit) {
  const std::uint64_t before = run_counter;
  run_counter += rows;
  file_count += rows;
  for (std::uint64_t at = (before / kProgressEvery + 1) * kProgressEvery; at <= run_counter;
       at += kProgressEvery) {
    spinner.set_message(std::to_string(at) + " " + unit);
  }
}

void import_node_file(Run& run, const std::string& arg) {
  // Named, not structured bindings: lambdas below capture them (clang 14 refuses bindings there).
  const std::pair<std::string, std::string> label_and_path = parse_label_file_arg(arg);
  const std::string& label = label_and_path.first;
  const std::string& path = label_and_path.second;
  run.progress->line("Importing nodes :" + label + " from " + path);
  OpenedFile f = open_file(run, path);
  const Columns columns = node_columns(f.header);
  Progress::Spinner spinner(*run.progress);
  std::uint64_t file_count = 0;
  std::optional<std::uint32_t> label_id;
  bool ids_reserved = false;
  std::vector<std::optional<std::uint32_t>> key_ids(columns.keys.size());
  std::vector<std::uint32_t> dense_key_ids(columns.keys.size(), 0);
  std::vector<Row> rows;
  std::vector<std::uint64_t> id_hashes;  // per row: the id's hash, 0 for a row without one

  for_each_chunk(f, [&](const CsvChunk& chunk, std::size_t first, std::size_t count) {
    // Rows are reused from chunk to chunk: building them afresh costs more than the parsing.
    if (rows.size() < count) rows.resize(count);
    if (id_hashes.size() < count) id_hashes.resize(count);
    // Step 1: fields, id and typed values.
    // Alongside, room for the chunk's records (every row may become one): growing the record
    // vector touches fresh memory, which would otherwise hold up the steps in row order.
    core::parallel_jobs(
        [&] {
          reserve_for_file(run.input.nodes, f, chunk, count);
          run.input.nodes.resize(run.input.next_node_id + count);
        },
        [&] {
          core::parallel_loop(
              tbb::blocked_range<std::size_t>(0, count, 256), [&](const auto& range) {
                std::vector<std::string_view> fields;
                std::string scratch;
                std::vector<std::optional<PropertyValue>> slots(columns.keys.size());
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                  Row& row = rows[i];
                  row.start_again();
                  id_hashes[i] = 0;
                  const CsvRecordSpan& rec = chunk.records[first + i];
                  if (auto error = split_checked(record_text(chunk, first + i), rec.position,
                                                 run.delimiter, columns.count, fields, scratch)) {
                    row.status = RowStatus::kBad;
                    row.text = std::move(*error);
                    continue;
                  }
                  if (!columns.id_columns.empty()) {
                    row.has_id = true;
                    row.text.assign(fields[columns.id_columns.back()]);
                    id_hashes[i] = IdIndex::hash_of(row.text);
                  }
                  type_properties(columns, fields, slots, row.properties);
                }
              });
        });

    // Step 2: ids and names, in row order.
    std::optional<Fatal> fatal;
    std::size_t encode_to = count;
    for (std::size_t i = 0; i < count; ++i) {
      Row& row = rows[i];
      if (row.status == RowStatus::kBad) {
        if (!run.skip) {
          keep_first(fatal, i, row.text);
          break;
        }
        continue;
      }
      const std::uint64_t id = run.input.next_node_id;
      try {
        if (id > core::kMaxAdjacencyId) {
          throw core::GraphError(core::GraphError::InvalidFormat{
              "node id " + std::to_string(id) + " exceeds the largest supported id 4294967295"});
        }
        if (row.properties.size() > core::kMaxPropertyEntries) {
          throw core::GraphError(core::GraphError::Serialization{
              "a node or relationship holds at most 65535 properties"});
        }
        if (!label_id) label_id = run.names.intern(label);
        for (const RowProperty& p : row.properties) {
          if (!key_ids[p.key]) {
            key_ids[p.key] = run.names.intern(columns.keys[p.key]);
            dense_key_ids[p.key] = *key_ids[p.key];
          }
        }
      } catch (const core::GraphError& e) {
        keep_first(fatal, i, graph_error_text(e));
        break;
      }
      row.entity = id;
      run.input.next_node_id = id + 1;
    }
    if (fatal) encode_to = fatal->row;

    // Step 3: property records, each checked against the file's record size; beside them the
    // ids enter the id map in row order (nothing reads it before the relationship files).
    run.input.nodes.resize(run.input.next_node_id);
    std::optional<Fatal> too_large;
    std::mutex too_large_lock;
    core::parallel_jobs(
        [&] {
          if (columns.id_columns.empty()) return;
          if (!ids_reserved) run.ids.reserve_more(expected_rows(f, chunk, count));
          ids_reserved = true;
          // Each task owns some of the map's tables and enters their texts in row order.
          const std::size_t tasks = std::clamp<std::size_t>(
              static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()), 1,
              IdIndex::kTables);
          core::parallel_loop(tbb::blocked_range<std::size_t>(0, tasks, 1), [&](const auto& range) {
            for (std::size_t task = range.begin(); task != range.end(); ++task) {
              const std::size_t from = task * IdIndex::kTables / tasks;
              const std::size_t to = (task + 1) * IdIndex::kTables / tasks;
              for (std::size_t i = 0; i < encode_to; ++i) {
                const std::uint64_t hash = id_hashes[i];
                if (hash == 0) continue;
                const std::size_t table = IdIndex::table_of(hash);
                if (table < from || table >= to) continue;
                run.ids.insert_hashed(hash, rows[i].text,
                                      static_cast<std::uint32_t>(rows[i].entity));
              }
            }
          });
        },
        [&] {
          core::parallel_loop(
              tbb::blocked_range<std::size_t>(0, encode_to, 256), [&](const auto& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                  const Row& row = rows[i];
                  if (row.status != RowStatus::kOk) continue;
                  core::SnapshotNode& node = run.input.nodes[row.entity];
                  node.record.id = row.entity;
                  node.record.labels.assign(1, *label_id);
                  node.record.properties = encode_row(row, dense_key_ids);
                  try {
                    core::file_meta_budget().check_node_record(
                        row.entity, std::span(node.record.labels.data(), 1),
                        node.record.properties.bytes(), node.record.properties.count());
                  } catch (const core::GraphError& e) {
                    std::string text =
                        too_large_text(e, "node " + std::to_string(row.entity) + " :" + label, path,
                                       chunk.records[first + i].position, run.input.interner,
                                       node.record.properties);
                    std::lock_guard guard(too_large_lock);
                    keep_first(too_large, i, std::move(text));
                  }
                }
              });
        });
    if (too_large) keep_first(fatal, too_large->row, too_large->text);

    // Step 4.
    report_rows(run, rows, count, fatal, run.counts->nodes, file_count, spinner, "nodes");
  });
  spinner.finish_with_message(std::to_string(file_count) + " nodes loaded for :" + label);
}

void import_edge_file(Run& run, const std::string& arg) {
  const std::pair<std::string, std::string> type_and_path = parse_label_file_arg(arg);
  const std::string& type = type_and_path.first;
  const std::string& path = type_and_path.second;
  run.progress->line("Importing edges :" + type + " from " + path);
  OpenedFile f = open_file(run, path);
  const auto find_column = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < f.header.size(); ++i) {
      if (f.header[i] == name) return i;
    }
    return std::nullopt;
  };
  const std::optional<std::size_t> start = find_column(":START_ID");
  if (!start) throw ImportError("edge CSV " + path + " missing :START_ID column");
  const std::optional<std::size_t> end = find_column(":END_ID");
  if (!end) throw ImportError("edge CSV " + path + " missing :END_ID column");
  // Every ":" name is left out of the properties, as in node files every other one is kept.
  Columns columns = node_columns(f.header);
  Progress::Spinner spinner(*run.progress);
  std::uint64_t file_count = 0;
  std::optional<std::uint32_t> type_id;
  std::vector<std::optional<std::uint32_t>> key_ids(columns.keys.size());
  std::vector<std::uint32_t> dense_key_ids(columns.keys.size(), 0);
  std::vector<Row> rows;
  const IdMap& ids = run.ids;
  // Records handed out so far in each list (the lists run ahead while a chunk is parsed).
  std::size_t full_edges = run.input.edges.size();
  std::size_t bare_edges = run.input.bare_edges.size();

  for_each_chunk(f, [&](const CsvChunk& chunk, std::size_t first, std::size_t count) {
    // Rows are reused from chunk to chunk: building them afresh costs more than the parsing.
    if (rows.size() < count) rows.resize(count);
    std::atomic<bool> all_ok{true};
    // Step 1: fields, both ends through the id map (complete once the node files are read),
    // typed values.
    // Alongside, room for the chunk's records (every row may become one): growing the record
    // vector touches fresh memory, which would otherwise hold up the steps in row order.
    core::parallel_jobs(
        [&] {
          // Most rows of a file with property columns have properties; without, none has.
          if (columns.keys.empty()) {
            reserve_for_file(run.input.bare_edges, f, chunk, count);
            run.input.bare_edges.resize(run.input.bare_edges.size() + count);
          } else {
            reserve_for_file(run.input.edges, f, chunk, count);
            run.input.edges.resize(run.input.edges.size() + count);
          }
        },
        [&] {
          core::parallel_loop(
              tbb::blocked_range<std::size_t>(0, count, 256), [&](const auto& range) {
                std::vector<std::string_view> fields;
                std::string scratch;
                std::vector<std::optional<PropertyValue>> slots(columns.keys.size());
                // Split and hash every row of the range first, the id map's slots requested as the
                // hashes come; the lookups then find them in the cache.
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                  Row& row = rows[i];
                  row.start_again();
                  const CsvRecordSpan& rec = chunk.records[first + i];
                  const std::string_view text = record_text(chunk, first + i);
                  if (auto error = split_checked(text, rec.position, run.delimiter, columns.count,
                                                 fields, scratch)) {
                    row.status = RowStatus::kBad;
                    row.text = std::move(*error);
                    continue;
                  }
                  const std::size_t columns_of_ends[2] = {*start, *end};
                  for (int k = 0; k < 2; ++k) {
                    std::string_view field = fields[columns_of_ends[k]];
                    // A field unescaped into the scratch text is gone with the next row: keep a
                    // copy.
                    if (field.data() < text.data() ||
                        field.data() + field.size() > text.data() + text.size()) {
                      row.end_copies[k].assign(field);
                      field = row.end_copies[k];
                    }
                    row.ends[k] = field;
                    // A hash of 0 marks an end the number array has answered.
                    const IdIndex::NumberLookup n = ids.find_number(field);
                    if (n.answered) {
                      row.end_hashes[k] = 0;
                      row.end_nodes[k] = n.node;
                      continue;
                    }
                    row.end_hashes[k] = IdMap::hash_of(field);
                    ids.prefetch(row.end_hashes[k]);
                  }
                  if (!columns.keys.empty())
                    type_properties(columns, fields, slots, row.properties);
                }
                bool range_ok = true;
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                  Row& row = rows[i];
                  if (row.status != RowStatus::kOk) {
                    range_ok = false;
                    continue;
                  }
                  const std::optional<std::uint32_t> s =
                      row.end_hashes[0] == 0 ? row.end_nodes[0]
                                             : ids.find_hashed(row.end_hashes[0], row.ends[0]);
                  if (!s) {
                    row.status = RowStatus::kStartMissing;
                    row.text.assign(row.ends[0]);
                    range_ok = false;
                    continue;
                  }
                  const std::optional<std::uint32_t> t =
                      row.end_hashes[1] == 0 ? row.end_nodes[1]
                                             : ids.find_hashed(row.end_hashes[1], row.ends[1]);
                  if (!t) {
                    row.status = RowStatus::kEndMissing;
                    row.text.assign(row.ends[1]);
                    range_ok = false;
                    continue;
                  }
                  row.source = *s;
                  row.target = *t;
                }
                if (!range_ok) all_ok.store(false, std::memory_order_relaxed);
              });
        });

    // Step 2: ids and names in row order; each row's record goes to the compact list when it
    // has no properties.
    run.input.edges.resize(full_edges);
    run.input.bare_edges.resize(bare_edges);
    std::optional<Fatal> fatal;
    // A chunk of a file without property columns whose rows all resolved takes the next ids and
    // compact places in row order, as the walk below would hand them out: the rows are not
    // walked one by one, neither here nor for the counts.
    const std::uint64_t first_id = run.input.next_edge_id;
    const std::size_t first_slot = bare_edges;
    const bool in_order = columns.keys.empty() && all_ok.load() && count != 0 &&
                          first_id + (count - 1) <= core::kMaxAdjacencyId;
    if (in_order) {
      try {
        if (!type_id) type_id = run.names.intern(type);
      } catch (const core::GraphError& e) {
        keep_first(fatal, 0, graph_error_text(e));
      }
      if (!fatal) {
        bare_edges += count;
        run.input.next_edge_id = first_id + count;
      }
    }
    for (std::size_t i = 0; i < count && !in_order; ++i) {
      Row& row = rows[i];
      if (row.status != RowStatus::kOk) {
        if (run.skip) continue;
        if (row.status == RowStatus::kBad) {
          keep_first(fatal, i, row.text);
        } else {
          const char* column = row.status == RowStatus::kStartMissing ? ":START_ID" : ":END_ID";
          keep_first(fatal, i,
                     std::string("edge ") + column + " '" + row.text +
                         "' not found in node ID map (" + path + ", line " +
                         std::to_string(chunk.records[first + i].position.line) + ")");
        }
        break;
      }
      const std::uint64_t id = run.input.next_edge_id;
      try {
        if (id > core::kMaxAdjacencyId) {
          throw core::GraphError(
              core::GraphError::InvalidFormat{"relationship id " + std::to_string(id) +
                                              " exceeds the largest supported id 4294967295"});
        }
        if (row.properties.size() > core::kMaxPropertyEntries) {
          throw core::GraphError(core::GraphError::Serialization{
              "a node or relationship holds at most 65535 properties"});
        }
        if (!type_id) type_id = run.names.intern(type);
        for (const RowProperty& p : row.properties) {
          if (!key_ids[p.key]) {
            key_ids[p.key] = run.names.intern(columns.keys[p.key]);
            dense_key_ids[p.key] = *key_ids[p.key];
          }
        }
      } catch (const core::GraphError& e) {
        keep_first(fatal, i, graph_error_text(e));
        break;
      }
      row.entity = id;
      row.slot = row.properties.empty() ? bare_edges++ : full_edges++;
      run.input.next_edge_id = id + 1;
    }
    const std::size_t encode_to = fatal ? fatal->row : count;

    // Step 3.
    run.input.edges.resize(full_edges);
    run.input.bare_edges.resize(bare_edges);
    std::optional<Fatal> too_large;
    std::mutex too_large_lock;
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, encode_to, 256), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        Row& row = rows[i];
        if (row.status != RowStatus::kOk) continue;
        if (in_order) {
          row.entity = first_id + i;
          row.slot = first_slot + i;
        }
        if (row.properties.empty()) {
          // Ids were checked against 32 bits when they were handed out.
          run.input.bare_edges[row.slot] = core::SnapshotBareEdge{
              static_cast<std::uint32_t>(row.entity), static_cast<std::uint32_t>(row.source),
              static_cast<std::uint32_t>(row.target), *type_id};
          continue;
        }
        core::SnapshotEdge& edge = run.input.edges[row.slot];
        edge.record.id = row.entity;
        edge.record.source = row.source;
        edge.record.target = row.target;
        edge.record.type_id = *type_id;
        edge.record.properties = encode_row(row, dense_key_ids);
        try {
          core::file_meta_budget().check_edge_record(row.entity, *type_id, row.source, row.target,
                                                     edge.record.properties.bytes(),
                                                     edge.record.properties.count());
        } catch (const core::GraphError& e) {
          std::string text = too_large_text(
              e, "relationship " + std::to_string(row.entity) + " :" + type, path,
              chunk.records[first + i].position, run.input.interner, edge.record.properties);
          std::lock_guard guard(too_large_lock);
          keep_first(too_large, i, std::move(text));
        }
      }
    });
    if (too_large) keep_first(fatal, too_large->row, too_large->text);

    // Step 4.
    if (in_order && !fatal) {
      count_rows(run.counts->edges, count, file_count, spinner, "edges");
    } else {
      report_rows(run, rows, count, fatal, run.counts->edges, file_count, spinner, "edges");
    }
  });
  spinner.finish_with_message(std::to_string(file_count) + " edges loaded for :" + type);
}

// Leading bytes of the first UTF-8 character of `text`.
std::string_view first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(0, std::min(len, text.size()));
}

std::string two_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

}  // namespace

std::pair<std::string, std::string> parse_label_file_arg(std::string_view arg) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) {
    throw ImportError("expected LABEL=path.csv format, got: " + std::string(arg));
  }
  return {std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

char csv_delimiter(std::string_view text) {
  if (text.empty()) return ',';
  // A multi-byte character's first byte also begins other characters: splitting on it would cut
  // ordinary text inside its characters.
  if (static_cast<unsigned char>(text[0]) >= 0x80) {
    throw ImportError("invalid delimiter '" + std::string(first_character(text)) +
                      "': the delimiter must be one ASCII character");
  }
  return text[0];
}

core::GraphStore import_csv_store(const std::vector<std::string>& node_args,
                                  const std::vector<std::string>& edge_args, char delimiter,
                                  bool skip_bad_rows, const CsvImportTuning& tuning,
                                  Progress& progress, CsvImportCounts& counts) {
  auto run = std::make_unique<Run>();
  // Rows have no places in a database file: the store is built without location maps.
  run->input.with_locations = false;
  run->delimiter = delimiter;
  run->skip = skip_bad_rows;
  run->block_bytes = tuning.block_bytes;
  run->progress = &progress;
  run->counts = &counts;
  std::optional<core::GraphStore> store;
  tbb::task_arena arena(tuning.workers > 0 ? tuning.workers : tbb::task_arena::automatic);
  CsvImportPhases phases;
  auto lap = [last = std::chrono::steady_clock::now()](double& into) mutable {
    const auto now = std::chrono::steady_clock::now();
    into = std::chrono::duration<double>(now - last).count();
    last = now;
  };
  arena.execute([&] {
    for (const std::string& arg : node_args) import_node_file(*run, arg);
    if (!edge_args.empty()) run->ids.index_numbers();
    lap(phases.nodes);
    for (const std::string& arg : edge_args) import_edge_file(*run, arg);
    run->ids = IdMap();
    lap(phases.edges);
    try {
      store.emplace(core::rebuild_store(std::move(run->input)).graph);
    } catch (const core::GraphError& e) {
      throw ImportError(e.what());
    }
    lap(phases.rebuild);
  });
  if (tuning.phases != nullptr) *tuning.phases = phases;
  return std::move(*store);
}

void run_csv_import(const std::vector<std::string>& node_args,
                    const std::vector<std::string>& edge_args, const std::string& output,
                    const std::string& delimiter, bool skip_bad_rows,
                    const CsvImportTuning& tuning) {
  const auto started = std::chrono::steady_clock::now();
  const char delim = csv_delimiter(delimiter);
  // The pool's workers get the engine's stack size.
  const tbb::global_control stacks(tbb::global_control::thread_stack_size, std::size_t{2} << 20);
  Progress progress;
  CsvImportCounts counts;
  core::GraphStore store =
      import_csv_store(node_args, edge_args, delim, skip_bad_rows, tuning, progress, counts);
  progress.line("Saving to " + output + "...");
  try {
    core::write_database_file(output, store, {}, 0);
  } catch (const core::GraphError& e) {
    throw ImportError(e.what());
  } catch (const std::system_error& e) {
    throw ImportError(e.what());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double rate =
      seconds > 0 ? static_cast<double>(counts.nodes + counts.edges) / seconds : 0.0;
  progress.line("Done: " + std::to_string(counts.nodes) + " nodes, " +
                std::to_string(counts.edges) + " edges in " + two_decimals(seconds) + "s (" +
                std::to_string(std::llround(rate)) + " rows/s)");
  if (counts.skipped != 0) {
    progress.line("  (" + std::to_string(counts.skipped) + " rows skipped)");
  }
}

}  // namespace lumivale::admin
