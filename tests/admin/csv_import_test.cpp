// The bulk import against a plain row-by-row build with create_node and create_edge: the same
// store (ids, names, labels, properties, both adjacency directions, counts), the same lines in the
// same order, and the same first error, for any number of workers and any block size.
#include "admin/csv_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "admin/csv_input/csv_reader.h"
#include "admin/csv_input/csv_value.h"
#include "core/graph/graph_error.h"

namespace lumivale::admin {
namespace {

namespace fs = std::filesystem;

// Everything printed through a Progress that does not draw.
class CapturedProgress {
 public:
  CapturedProgress() : file_(std::tmpfile()), progress_(file_, false) {}
  explicit CapturedProgress(bool draw) : file_(std::tmpfile()), progress_(file_, draw) {}
  ~CapturedProgress() { std::fclose(file_); }
  Progress& progress() { return progress_; }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
  Progress progress_;
};

// The import as one row after the other: the reference the parallel import must equal.
struct Reference {
  core::GraphStore store;
  std::string lines;
  CsvImportCounts counts;
  std::string error;
};

std::vector<std::vector<std::string>> records_of(const std::string& path, char delimiter,
                                                 std::vector<CsvPosition>& positions) {
  CsvBlockReader reader(path, delimiter, std::size_t{1} << 30);
  CsvChunk chunk;
  std::vector<std::vector<std::string>> out;
  std::vector<std::string_view> fields;
  std::string scratch;
  while (reader.next(chunk)) {
    for (const CsvRecordSpan& r : chunk.records) {
      split_csv_record(std::string_view(chunk.data).substr(r.begin, r.end - r.begin), delimiter,
                       fields, scratch);
      out.emplace_back(fields.begin(), fields.end());
      positions.push_back(r.position);
    }
  }
  return out;
}

std::optional<std::string> bad_row(const std::vector<std::string>& row, std::size_t header,
                                   const CsvPosition& at) {
  if (row.size() != header) return csv_field_count_error(at, row.size(), header);
  std::vector<std::string_view> views(row.begin(), row.end());
  if (auto fault = find_invalid_utf8(views)) return csv_utf8_error(at, *fault);
  return std::nullopt;
}

Reference row_by_row(const std::vector<std::string>& node_args,
                     const std::vector<std::string>& edge_args, char delimiter, bool skip) {
  Reference ref;
  std::unordered_map<std::string, std::uint64_t> ids;
  try {
    for (const std::string& arg : node_args) {
      auto [label, path] = parse_label_file_arg(arg);
      ref.lines += "Importing nodes :" + label + " from " + path + "\n";
      std::vector<CsvPosition> at;
      auto records = records_of(path, delimiter, at);
      if (records.empty()) continue;
      const std::vector<std::string> header = records[0];
      if (auto error = bad_row(header, header.size(), at[0])) throw std::runtime_error(*error);
      for (std::size_t r = 1; r < records.size(); ++r) {
        if (auto error = bad_row(records[r], header.size(), at[r])) {
          if (!skip) throw std::runtime_error(*error);
          ++ref.counts.skipped;
          ref.lines += "  skipping bad row: " + *error + "\n";
          continue;
        }
        std::optional<std::string> id;
        core::PropertyMap props;
        for (std::size_t c = 0; c < header.size(); ++c) {
          if (header[c] == ":ID") {
            id = records[r][c];
          } else if (header[c].empty() || header[c][0] != ':') {
            core::PropertyValue v = parse_csv_value(records[r][c]);
            if (!v.is_null()) props[header[c]] = std::move(v);
          }
        }
        const std::uint64_t node = ref.store.create_node({label}, std::move(props));
        if (id) ids[*id] = node;
        ++ref.counts.nodes;
      }
    }
    for (const std::string& arg : edge_args) {
      auto [type, path] = parse_label_file_arg(arg);
      ref.lines += "Importing edges :" + type + " from " + path + "\n";
      std::vector<CsvPosition> at;
      auto records = records_of(path, delimiter, at);
      const std::vector<std::string> header =
          records.empty() ? std::vector<std::string>{} : records[0];
      auto column = [&](const std::string& name) {
        for (std::size_t c = 0; c < header.size(); ++c) {
          if (header[c] == name) return c;
        }
        throw std::runtime_error("edge CSV " + path + " missing " + name + " column");
      };
      const std::size_t start = column(":START_ID"), end = column(":END_ID");
      for (std::size_t r = 1; r < records.size(); ++r) {
        if (auto error = bad_row(records[r], header.size(), at[r])) {
          if (!skip) throw std::runtime_error(*error);
          ++ref.counts.skipped;
          ref.lines += "  skipping bad row: " + *error + "\n";
          continue;
        }
        const auto s = ids.find(records[r][start]);
        const auto t = ids.find(records[r][end]);
        if (s == ids.end() || t == ids.end()) {
          if (!skip) {
            const std::string place = " (" + path + ", line " + std::to_string(at[r].line) + ")";
            throw std::runtime_error(
                s == ids.end()
                    ? "edge :START_ID '" + records[r][start] + "' not found in node ID map" + place
                    : "edge :END_ID '" + records[r][end] + "' not found in node ID map" + place);
          }
          ++ref.counts.skipped;
          continue;
        }
        core::PropertyMap props;
        for (std::size_t c = 0; c < header.size(); ++c) {
          if (!header[c].empty() && header[c][0] == ':') continue;
          core::PropertyValue v = parse_csv_value(records[r][c]);
          if (!v.is_null()) props[header[c]] = std::move(v);
        }
        ref.store.create_edge(s->second, t->second, type, std::move(props));
        ++ref.counts.edges;
      }
    }
  } catch (const std::exception& e) {
    ref.error = e.what();
  }
  return ref;
}

void expect_same_store(const core::GraphStore& got, const core::GraphStore& want) {
  ASSERT_EQ(got.node_count(), want.node_count());
  ASSERT_EQ(got.edge_count(), want.edge_count());
  EXPECT_EQ(got.next_node_id(), want.next_node_id());
  EXPECT_EQ(got.edges().size(), want.edges().size()) << "relationships with properties";
  ASSERT_EQ(got.interner().size(), want.interner().size());
  for (std::uint32_t i = 0; i < want.interner().size(); ++i) {
    EXPECT_EQ(got.interner().name(i), want.interner().name(i)) << "name id " << i;
  }
  for (std::uint64_t id = 0; id < want.node_count(); ++id) {
    const core::NodeRef a = got.get_node(id), b = want.get_node(id);
    EXPECT_TRUE(std::equal(a->labels.begin(), a->labels.end(), b->labels.begin(), b->labels.end()))
        << "labels of node " << id;
    EXPECT_TRUE(a->properties == b->properties) << "properties of node " << id;
    EXPECT_EQ(std::vector(got.out_adjacency(id).begin(), got.out_adjacency(id).end()),
              std::vector(want.out_adjacency(id).begin(), want.out_adjacency(id).end()))
        << "outgoing of node " << id;
    EXPECT_EQ(std::vector(got.in_adjacency(id).begin(), got.in_adjacency(id).end()),
              std::vector(want.in_adjacency(id).begin(), want.in_adjacency(id).end()))
        << "incoming of node " << id;
  }
  for (std::uint64_t id = 0; id < want.edge_count(); ++id) {
    const core::EdgeRef a = got.get_edge(id), b = want.get_edge(id);
    EXPECT_EQ(a->source, b->source) << "relationship " << id;
    EXPECT_EQ(a->target, b->target) << "relationship " << id;
    EXPECT_EQ(a->type_id, b->type_id) << "relationship " << id;
    EXPECT_TRUE(a->properties == b->properties) << "properties of relationship " << id;
  }
  EXPECT_EQ(got.labels(), want.labels());
  EXPECT_EQ(got.relationship_types(), want.relationship_types());
  EXPECT_EQ(got.property_keys(), want.property_keys());
  for (const std::string& label : want.labels()) {
    EXPECT_EQ(got.nodes_with_label(label), want.nodes_with_label(label)) << label;
  }
  for (const std::string& type : want.relationship_types()) {
    EXPECT_EQ(got.edges_with_type(type), want.edges_with_type(type)) << type;
  }
}

class CsvImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("admin_import_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  fs::path dir_;
};

// Several files of each kind: repeated and empty ids, an id in two files, ids that differ only in
// case or leading zeros, bad rows of both kinds, unknown ends, keys that first appear late, a
// repeated header name, ignored ":" columns, an empty header name, quoted fields with line breaks.
struct Fixture {
  std::vector<std::string> nodes, edges;
};

Fixture write_fixture(
    CsvImportTest& t,
    const std::function<std::string(const std::string&, const std::string&)>& write) {
  (void)t;
  Fixture f;
  std::string people = "name,:ID,age,:LABEL,age,\n";
  for (int i = 0; i < 300; ++i) {
    const std::string id = i % 37 == 5 ? "" : "p" + std::to_string(i % 250);
    people += "\"n" + std::to_string(i) + (i % 9 == 0 ? "\nline\"\"two" : "") + "\"," + id + "," +
              (i % 4 == 0 ? "" : std::to_string(i)) + ",X," + (i % 5 == 0 ? "5.5" : "") + "," +
              (i == 200 ? "late" : "") + "\n";
    if (i % 61 == 7) people += "too,many,fields,here,for,this,file\n";
    if (i % 83 == 11) people += "bad\xFF,p999,1,X,,\n";
  }
  f.nodes.push_back("Person=" + write("people.csv", people));
  std::string towns = ":ID,:ID,title,flag\n";
  for (int i = 0; i < 120; ++i) {
    towns += "ignored," + std::string(i % 3 == 0 ? "P1" : "t" + std::to_string(i)) + ",town " +
             std::to_string(i) + "," + (i % 2 ? "TRUE" : "no") + "\r\n";
  }
  towns += "\r\n";
  f.nodes.push_back("Town=" + write("towns.csv", towns));
  f.nodes.push_back("Empty=" + write("empty.csv", ""));
  f.nodes.push_back("=" + write("noheader_rows.csv", "solo\n1\n2\n"));

  std::string knows = ":START_ID,:END_ID,:TYPE\n";
  for (int i = 0; i < 700; ++i) {
    const std::string a = "p" + std::to_string((i * 7) % 260),
                      b = "p" + std::to_string((i * 13) % 250);
    knows += a + "," + (i % 97 == 3 ? "" : b) + ",KNOWS\n";
    if (i % 150 == 20) knows += "p1,p2\n";
  }
  f.edges.push_back("KNOWS=" + write("knows.csv", knows));
  std::string lives = "since,:END_ID,:START_ID,since,w\n";
  for (int i = 0; i < 400; ++i) {
    lives += std::to_string(1990 + i % 30) + "," +
             (i % 5 == 0 ? "P1" : "t" + std::to_string(i % 130)) + ",p" + std::to_string(i % 250) +
             "," + (i % 3 == 0 ? "" : "x" + std::to_string(i)) + "," + (i % 2 ? "" : "0.5") + "\n";
  }
  f.edges.push_back("LIVES_IN=" + write("lives.csv", lives));
  return f;
}

TEST_F(CsvImportTest, ParallelImportEqualsRowByRowStore) {
  const Fixture f =
      write_fixture(*this, [&](const std::string& n, const std::string& b) { return write(n, b); });
  const Reference ref = row_by_row(f.nodes, f.edges, ',', true);
  ASSERT_EQ(ref.error, "");
  ASSERT_GT(ref.counts.skipped, 10u);
  ASSERT_GT(ref.store.edge_count(), 500u);
  for (const int workers : {1, 4, 16}) {
    for (const std::size_t block : {std::size_t{7}, std::size_t{100}, std::size_t{1} << 20}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", block " + std::to_string(block));
      CapturedProgress out;
      CsvImportCounts counts;
      const core::GraphStore store =
          import_csv_store(f.nodes, f.edges, ',', true, {block, workers}, out.progress(), counts);
      expect_same_store(store, ref.store);
      EXPECT_EQ(counts.nodes, ref.counts.nodes);
      EXPECT_EQ(counts.edges, ref.counts.edges);
      EXPECT_EQ(counts.skipped, ref.counts.skipped);
      EXPECT_EQ(out.text(), ref.lines);
    }
  }
}

TEST_F(CsvImportTest, FirstErrorInFileOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> nodes, edges;  // (argument prefix, content)
    std::string error;
  };
  std::string many = ":ID,v\n";
  for (int i = 0; i < 500; ++i) many += "n" + std::to_string(i) + "," + std::to_string(i) + "\n";
  const std::vector<Case> cases = {
      {"field count before a later unknown id",
       {{"A=", many + "x,1,2\nlast,1\n"}},
       {{"R=", ":START_ID,:END_ID\nnope,n1\n"}},
       "CSV error: record 501 (line: 502, byte: 4286): found record with 3 fields, but the "
       "previous record has 2 fields"},
      {"utf-8 after a quoted line break",
       {{"A=", ":ID,v\na,\"x\ny\"\nb,ok\xC3\n"}},
       {},
       "CSV parse error: record 2 (line 4, field: 1, byte: 14): invalid utf-8: invalid UTF-8 in "
       "field 1 near byte index 2"},
      {"unknown end before a bad row",
       {{"A=", many}},
       {{"R=", ":START_ID,:END_ID\nn1,n2\nn3,n9999\nn1\n"}},
       "edge :END_ID 'n9999' not found in node ID map"},
      {"unknown start",
       {{"A=", many}},
       {{"R=", "a,:START_ID,:END_ID\n1,x9,n1\n"}},
       "edge :START_ID 'x9' not found in node ID map"},
      {"missing start column", {}, {{"R=", ":END_ID,:start_id\n"}}, "missing :START_ID column"},
      {"missing end column", {}, {{"R=", ":START_ID,x\n"}}, "missing :END_ID column"},
      {"empty relationship file", {}, {{"R=", ""}}, "missing :START_ID column"},
      {"bad header",
       {{"A=", ":ID,\xE2\x82\n"}},
       {},
       "CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid UTF-8 in "
       "field 1 near byte index 0"},
      {"argument without a label",
       {{"A=", many}, {"Person", ""}},
       {},
       "expected LABEL=path.csv format, got: Person"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> nodes, edges;
    int n = 0;
    for (const auto& [prefix, content] : c.nodes) {
      const std::string path = write("n" + std::to_string(n++) + ".csv", content);
      nodes.push_back(prefix.back() == '=' ? prefix + path : prefix);
    }
    for (const auto& [prefix, content] : c.edges) {
      edges.push_back(prefix + write("e" + std::to_string(n++) + ".csv", content));
    }
    const Reference ref = row_by_row(nodes, edges, ',', false);
    EXPECT_NE(ref.error.find(c.error), std::string::npos) << ref.error;
    for (const int workers : {1, 16}) {
      CapturedProgress out;
      CsvImportCounts counts;
      try {
        import_csv_store(nodes, edges, ',', false, {64, workers}, out.progress(), counts);
        ADD_FAILURE() << "no error";
      } catch (const ImportError& e) {
        EXPECT_EQ(e.what(), ref.error);
      }
      EXPECT_EQ(out.text(), ref.lines);
    }
  }
}

// A record that does not fit a page names the file, the line and the largest properties, for
// nodes and relationships, whichever row of the file it is.
TEST_F(CsvImportTest, RecordTooLargeNamesFileLineAndLargestProperties) {
  // Letters in no repeating order: the record cannot be compressed below a page.
  std::string big(20000, ' ');
  std::uint64_t state = 12345;
  for (char& ch : big) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    ch = static_cast<char>('a' + (state >> 33) % 26);
  }
  const std::string nodes =
      write("docs.csv", ":ID,title,body\nd1,a,short\nd2,b,\"" + big + "\"\nd3,c,short\n");
  const std::string edges =
      write("links.csv", ":START_ID,:END_ID,note\nd1,d3,ok\nd3,d1,ok\nd1,d1," + big + "\n");
  struct Case {
    std::string name;
    std::vector<std::string> nodes, edges;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"node",
       {"Doc=" + nodes},
       {},
       {"record too large: ", "(node 1 :Doc, " + nodes + " line 3; largest properties: body "}},
      {"relationship",
       {"Doc=" + write("plain.csv", ":ID\nd1\nd3\n")},
       {"LINK=" + edges},
       {"record too large: ",
        "(relationship 2 :LINK, " + edges + " line 4; largest properties: note "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int workers : {1, 16}) {
      CapturedProgress out;
      CsvImportCounts counts;
      try {
        import_csv_store(c.nodes, c.edges, ',', false, {64, workers}, out.progress(), counts);
        ADD_FAILURE() << "no error";
      } catch (const ImportError& e) {
        for (const std::string& part : c.parts) {
          EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
      }
    }
  }
}

TEST_F(CsvImportTest, SpinnerMessagesCountTheWholeRun) {
  std::string rows = ":ID,v\n";
  for (int i = 0; i < 6000; ++i) rows += "x" + std::to_string(i) + "," + std::to_string(i) + "\n";
  const std::vector<std::string> nodes = {"A=" + write("a.csv", rows), "B=" + write("b.csv", rows)};
  // Relationship files without property columns, every row resolved: counted chunk by chunk.
  std::string links = ":START_ID,:END_ID\n";
  for (int i = 0; i < 6000; ++i)
    links += "x" + std::to_string(i) + ",x" + std::to_string(5999 - i) + "\n";
  const std::vector<std::string> edges = {"R=" + write("r1.csv", links),
                                          "R=" + write("r2.csv", links)};
  CapturedProgress out(true);
  CsvImportCounts counts;
  import_csv_store(nodes, edges, ',', false, {4096, 8}, out.progress(), counts);
  const std::string text = out.text();
  const std::size_t second_edges =
      text.find("Importing edges :R from " + (dir_ / "r2.csv").string());
  const std::size_t ten_edges = text.find(" 10000 edges");
  ASSERT_NE(second_edges, std::string::npos);
  ASSERT_NE(ten_edges, std::string::npos);
  EXPECT_GT(ten_edges, second_edges);
  EXPECT_EQ(text.find(" 10000 edges", ten_edges + 1), std::string::npos) << "drawn once";
  EXPECT_EQ(text.find(" 20000 edges"), std::string::npos);
  EXPECT_LT(text.find("] 6000 edges loaded for :R"), second_edges);
  EXPECT_EQ(counts.edges, 12000u);
  const std::size_t second = text.find("Importing nodes :B");
  const std::size_t ten = text.find(" 10000 nodes");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(ten, std::string::npos) << text.substr(0, 400);
  EXPECT_GT(ten, second);
  EXPECT_EQ(text.find(" 10000 nodes", ten + 1), std::string::npos) << "drawn once";
  EXPECT_EQ(text.find(" 20000 nodes"), std::string::npos);
  EXPECT_LT(text.find("] 6000 nodes loaded for :A"), second);
  EXPECT_NE(text.find("] 6000 nodes loaded for :B"), std::string::npos);
  EXPECT_EQ(counts.nodes, 12000u);
}

TEST(CsvImportArgs, LabelFileArgumentsAndDelimiters) {
  EXPECT_EQ(parse_label_file_arg("Person=a=b.csv"),
            std::make_pair(std::string("Person"), std::string("a=b.csv")));
  EXPECT_EQ(parse_label_file_arg("=x.csv"), std::make_pair(std::string(), std::string("x.csv")));
  EXPECT_EQ(parse_label_file_arg("P="), std::make_pair(std::string("P"), std::string()));
  EXPECT_THROW(parse_label_file_arg("Person"), ImportError);
  EXPECT_EQ(csv_delimiter(""), ',');
  EXPECT_EQ(csv_delimiter(";"), ';');
  EXPECT_EQ(csv_delimiter("ab"), 'a');
  EXPECT_EQ(csv_delimiter("\t"), '\t');
  try {
    csv_delimiter("é;");
    ADD_FAILURE() << "accepted";
  } catch (const ImportError& e) {
    EXPECT_STREQ(e.what(), "invalid delimiter 'é': the delimiter must be one ASCII character");
  }
}

TEST_F(CsvImportTest, SemicolonFilesAndTheIdMapAcrossLabels) {
  const std::vector<std::string> nodes = {"A=" + write("a.csv", ":ID;k\n1;a\n01;b\nA;c\n"),
                                          "B=" + write("b.csv", "k;:ID\nd;1\ne;a\n")};
  const std::vector<std::string> edges = {"R=" + write("r.csv", ":START_ID;:END_ID\n1;01\na;A\n")};
  CapturedProgress out;
  CsvImportCounts counts;
  const core::GraphStore store =
      import_csv_store(nodes, edges, ';', false, {3, 4}, out.progress(), counts);
  ASSERT_EQ(store.node_count(), 5u);
  // "1" names the later node (B's d), "01" and "A" are ids of their own.
  const core::EdgeRef first = store.get_edge(0), second = store.get_edge(1);
  EXPECT_EQ(first->source, 3u);
  EXPECT_EQ(first->target, 1u);
  EXPECT_EQ(second->source, 4u);
  EXPECT_EQ(second->target, 2u);
}

}  // namespace
}  // namespace lumivale::admin
