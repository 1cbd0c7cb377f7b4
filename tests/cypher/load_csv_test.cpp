// LOAD CSV end to end over small files in tests/cypher/fixtures/csv/ (the tests run from the
// project root), the reader over its buffer boundaries, and HTTP sources from a loopback server
// that the test starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "cypher/csv/csv_reader.h"
#include "cypher/csv/external_access.h"
#include "cypher/csv/outgoing_address.h"
#include "cypher/eval/property_access.h"
#include "cypher/session/session.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using testing::run_statement;

constexpr const char* kDir = "tests/cypher/fixtures/csv/";

std::string run(const std::string& text) {
  core::GraphStore graph;
  return run_statement(graph, text);
}

TEST(LoadCsv, RecordsWithHeadersNumberAndSource) {
  EXPECT_EQ(run("LOAD CSV WITH HEADERS FROM \"file://tests/cypher/fixtures/csv/t.csv\" AS r "
                "RETURN r, linenumber() AS l, file() AS f"),
            "({a: '1', b: '2'};1;'tests/cypher/fixtures/csv/t.csv';)"
            "({2: '4', a: 'x\ny', b: '3'};2;'tests/cypher/fixtures/csv/t.csv';)");
  // An absolute path after "file://", rows of each input row numbered from 1 again.
  const std::string absolute = std::filesystem::absolute(std::string(kDir) + "t.csv").string();
  EXPECT_EQ(run("UNWIND [1, 2] AS i LOAD CSV FROM 'file://" + absolute +
                "' AS r RETURN i, r[0], linenumber()"),
            "(1;'a';1;)(1;'1';2;)(1;'x\ny';3;)(2;'a';1;)(2;'1';2;)(2;'x\ny';3;)");
  // No input row opens no source; a row not made by LOAD CSV has no source or number.
  EXPECT_EQ(run("UNWIND [] AS i LOAD CSV FROM '/nonexistent/t.csv' AS r RETURN r"), "");
  EXPECT_EQ(run("RETURN file() AS f, linenumber() AS l"), "(null;null;)");
  // Records feed writes.
  core::GraphStore graph;
  EXPECT_EQ(run_statement(graph, std::string("LOAD CSV WITH HEADERS FROM '") + kDir +
                                     "t.csv' AS r CREATE (:P {a: r.a, n: linenumber()})"),
            "");
  EXPECT_EQ(run_statement(graph, "MATCH (p:P) RETURN p.a, p.n ORDER BY p.n"),
            "('1';1;)('x\ny';2;)");
}

// The records' sources and numbers belong to their statement: none is left on the thread after
// it, whether it ran through the session or through the plan runner, and whether it failed.
TEST(LoadCsv, NoRowContextOutlivesTheStatement) {
  const std::string ok = std::string("LOAD CSV FROM '") + kDir + "t.csv' AS r RETURN linenumber()";
  const std::string failing = std::string("LOAD CSV FROM '") + kDir +
                              "t.csv' AS r RETURN CASE WHEN linenumber() = 2 THEN 1 / 0 END";
  core::GraphStore graph;
  for (const std::string& text : {ok, failing}) {
    SCOPED_TRACE(text);
    try {
      session::execute_query(graph, text, {});
    } catch (const CypherError&) {
    }
    EXPECT_FALSE(eval::csv_row_context(0).has_value()) << "session";
    run_statement(graph, text);
    EXPECT_FALSE(eval::csv_row_context(0).has_value()) << "plan runner";
  }
  EXPECT_EQ(run_statement(graph, failing), "error: type error: division by zero");
}

// A stream may be pulled on any thread (a server pulls a statement on whichever worker is free):
// rows read on one thread (the file is read ahead of the rows handed out) and handed out on
// another keep their sources and numbers, and another statement's rows left on the later thread
// are never taken for them.
TEST(LoadCsv, RowContextFollowsTheStreamAcrossThreads) {
  // Enough lines that the stream hands its rows out over many pulls.
  constexpr int kLines = 20000;
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("lumivale_rows_" + std::to_string(::getpid()) + ".csv");
  {
    std::ofstream out(file);
    for (int i = 1; i <= kLines; ++i) out << i << "\n";
  }
  core::GraphStore graph;
  run_statement(graph, "CREATE (:X), (:X)");
  const std::string text = "LOAD CSV FROM 'file://" + file.string() +
                           "' AS r MATCH (m:X) RETURN toInteger(r[0]) AS a, linenumber() AS l, "
                           "file() AS f";
  session::PreparedStream opened =
      session::open_prepared_stream(graph, session::prepare_query(graph, text, {}), {});
  auto& stream = std::get<executor::ResultStream>(opened);
  const auto cell = [&](const frame::Row& row, const char* name) -> const frame::SlotValue& {
    return row[stream.layout().slot_of(name).value()];
  };
  int rows = 0;
  int wrong = 0;
  const auto take = [&] {
    std::optional<frame::Row> row = stream.next_row(graph);
    if (!row) return false;
    ++rows;
    const frame::SlotValue& l = cell(*row, "l");
    const frame::SlotValue& f = cell(*row, "f");
    const bool right = l.tag() == frame::SlotTag::Integer &&
                       l.as_int() == cell(*row, "a").as_int() && f.tag() == frame::SlotTag::Boxed &&
                       f.boxed_value().as_string() == file.string();
    if (!right) ++wrong;
    return true;
  };
  EXPECT_TRUE(take());
  std::thread other([&] {
    // Rows of another statement, read here and left behind.
    const std::string elsewhere =
        std::string("LOAD CSV FROM '") + kDir + "dialect.csv' AS r RETURN linenumber()";
    session::PreparedStream left =
        session::open_prepared_stream(graph, session::prepare_query(graph, elsewhere, {}), {});
    for (int i = 0; i < 3; ++i) (void)std::get<executor::ResultStream>(left).next_row(graph);
    while (take()) {
    }
    (void)stream.finish();
  });
  other.join();
  std::filesystem::remove(file);
  EXPECT_EQ(rows, 2 * kLines);
  EXPECT_EQ(wrong, 0);
}

TEST(LoadCsv, Dialect) {
  const std::string file = std::string(kDir) + "dialect.csv";
  // A byte-order mark dropped, CR LF and lone LF ends, blank lines skipped, doubled quotes, an
  // empty quoted field, ragged records; a repeated header keeps the later column and fields past
  // the headers are keyed by position.
  EXPECT_EQ(run("LOAD CSV FROM '" + file + "' AS r RETURN r, linenumber()"),
            "(['a', 'a', 'b'];1;)(['1', '2'];2;)(['1'];3;)(['q\"uote', '', '', 'x'];4;)");
  EXPECT_EQ(run("LOAD CSV WITH HEADERS FROM '" + file + "' AS r RETURN r, linenumber()"),
            "({a: '2'};1;)({a: '1'};2;)({3: 'x', a: '', b: ''};3;)");
  EXPECT_EQ(run(std::string("LOAD CSV FROM '") + kDir +
                "tabs.tsv' AS r FIELDTERMINATOR '\\t' "
                "RETURN r"),
            "(['x', 'y z', 'a\tb'];)");
  for (const char* name : {"empty.csv", "header_only.csv"}) {
    EXPECT_EQ(run(std::string("LOAD CSV WITH HEADERS FROM '") + kDir + name + "' AS r RETURN r"),
              "")
        << name;
  }
}

// The line named for a quote left open is the same from a file, where a CR LF inside a quoted
// field falls across two buffer fills, as from the same text in memory.
TEST(LoadCsv, OpenQuoteLineDoesNotDependOnTheFileBuffer) {
  const std::string text = "\"" + std::string(65534, 'x') + "\r\n\"\ny,\"open\n";
  ASSERT_EQ(text[65535], '\r');
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("lumivale_open_quote_" + std::to_string(::getpid())))
                               .string();
  std::ofstream(path, std::ios::binary) << text;
  const auto error_of = [](csv::CsvReader reader) {
    std::vector<std::string> fields;
    try {
      while (reader.next_record(fields)) {
      }
    } catch (const csv::CsvReadError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string expected =
      "a quoted field is not closed before the end of the text (the quote opened on line 3)";
  EXPECT_EQ(error_of(csv::CsvReader(text, ',')), expected);
  EXPECT_EQ(error_of(csv::CsvReader(platform::File::open(path, platform::OpenMode::kRead), ',')),
            expected);
  std::filesystem::remove(path);
}

TEST(LoadCsv, Errors) {
  const std::string dir = kDir;
  const std::pair<std::string, std::string> cases[] = {
      {"LOAD CSV FROM \"file:///nonexistent/t.csv\" AS r RETURN r",
       "runtime error: LOAD CSV: cannot open '/nonexistent/t.csv': No such file or directory"},
      {"LOAD CSV FROM 'file://' AS r RETURN r",
       "runtime error: LOAD CSV: cannot open '': No such file or directory"},
      // Schemes are case-sensitive: this is a local path.
      {"LOAD CSV FROM 'HTTP://127.0.0.1/x.csv' AS r RETURN r",
       "runtime error: LOAD CSV: cannot open 'HTTP://127.0.0.1/x.csv': No such file or directory"},
      {"LOAD CSV FROM null AS r RETURN r",
       "type error: LOAD CSV FROM expects a string path, got NULL"},
      {"LOAD CSV FROM 5 AS r RETURN r",
       "type error: LOAD CSV FROM expects a string path, got INTEGER"},
      {"LOAD CSV WITH HEADERS FROM '" + dir + "bad_row.csv' AS r RETURN r",
       "runtime error: LOAD CSV: error reading row: record 3 is not valid UTF-8"},
      {"LOAD CSV WITH HEADERS FROM '" + dir + "bad_header.csv' AS r RETURN r",
       "runtime error: LOAD CSV: error reading headers: record 1 is not valid UTF-8"},
      {"LOAD CSV FROM '" + dir + "bad_header.csv' AS r RETURN r",
       "runtime error: LOAD CSV: error reading row: record 1 is not valid UTF-8"},
      // A quoted line break is part of its field; a quote still open at the end is refused with
      // the line it opened on.
      {"LOAD CSV FROM '" + dir + "open_quote.csv' AS r RETURN r",
       "runtime error: LOAD CSV: error reading row: " + dir +
           "open_quote.csv: a quoted field is not closed before the end of the text (the quote "
           "opened on line 4)"},
      // The statement fails whole even though the first source was read.
      {"UNWIND ['" + dir + "t.csv', '/nonexistent/u.csv'] AS f LOAD CSV FROM f AS r RETURN r",
       "runtime error: LOAD CSV: cannot open '/nonexistent/u.csv': No such file or directory"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(run(text), "error: " + error) << text;
}

// A subquery body reads its sources once per outer row. The bodies of subquery expressions are
// reached through runFirstColumn, which inlines its statement as a COLLECT body.
TEST(LoadCsv, InsideSubqueryBodies) {
  const std::string t = std::string(kDir) + "t.csv";
  const auto collect = [](const std::string& body) {
    return "RETURN apoc.cypher.runFirstColumnMany('" + body + "', {}) AS c";
  };
  const std::pair<std::string, std::string> cases[] = {
      // Fields past the headers keyed by position, as in the main pipeline.
      {collect("LOAD CSV WITH HEADERS FROM \"" + t + "\" AS r RETURN r"),
       "([{a: '1', b: '2'}, {2: '4', a: 'x\ny', b: '3'}];)"},
      // The source comes from the outer row, read whole for each row.
      {"UNWIND ['a', 'b'] AS k RETURN k, apoc.cypher.runFirstColumnMany("
       "'LOAD CSV WITH HEADERS FROM $f AS r RETURN r[$k]', {f: '" +
           t + "', k: k}) AS c",
       "('a';['1', 'x\ny'];)('b';['2', '3'];)"},
      // Rows a body reads carry no row context, in every kind of body.
      {collect("LOAD CSV FROM \"" + t + "\" AS r RETURN [linenumber(), file()]"),
       "([[null, null], [null, null], [null, null]];)"},
      {"CALL { LOAD CSV FROM '" + t + "' AS r RETURN r[0] AS x, linenumber() AS l } RETURN x, l",
       "('a';null;)('1';null;)('x\ny';null;)"},
      {collect("LOAD CSV FROM 5 AS r RETURN r"),
       "error: type error: LOAD CSV FROM expects a string path, got INTEGER"},
      {collect("LOAD CSV FROM \"/nonexistent/t.csv\" AS r RETURN r"),
       "error: runtime error: LOAD CSV: cannot open '/nonexistent/t.csv': No such file or "
       "directory"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(run(text), expected) << text;
  // The statement's own LOAD CSV around a body keeps its numbers.
  EXPECT_EQ(run("LOAD CSV FROM '" + t + "' AS r CALL { RETURN 1 AS one } RETURN linenumber()"),
            "(1;)(2;)(3;)");
}

// Files confined to an import directory: what lies inside (links within included) loads, every way
// out is refused before anything is opened.
TEST(LoadCsvConfined, OnlyFilesInsideTheImportDirectory) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(::testing::TempDir()) /
                        ("load_csv_confined_" + std::to_string(std::random_device{}()));
  fs::remove_all(base);
  const fs::path import = base / "import";
  fs::create_directories(import / "sub");
  fs::create_directories(base / "outside");
  std::ofstream(import / "t.csv") << "a\n1\n";
  std::ofstream(import / "sub" / "u.csv") << "b\n";
  std::ofstream(base / "outside" / "secret.csv") << "s\n";
  fs::create_symlink(import / "t.csv", import / "sub" / "link-in.csv");
  fs::create_symlink(base / "outside" / "secret.csv", import / "link-out.csv");
  fs::create_symlink(base / "outside", import / "dir-out");
  fs::create_symlink(base / "nowhere.csv", import / "dangling.csv");
  const csv::ExternalAccessPolicyScope confined{{import, true, true, std::nullopt}};

  const auto load = [](const std::string& url) {
    return run("LOAD CSV FROM '" + url + "' AS r RETURN r[0] AS v");
  };
  const std::pair<std::string, std::string> loads[] = {
      {"file:///t.csv", "('a';)('1';)"},
      {"t.csv", "('a';)('1';)"},
      {"/t.csv", "('a';)('1';)"},
      {"file://localhost/t.csv", "('a';)('1';)"},
      {"file:///sub/../t.csv", "('a';)('1';)"},
      {"file:///sub/%75.csv", "('b';)"},  // escapes decoded
      {"file:///sub/link-in.csv", "('a';)('1';)"},
      // A full server path to a file of the directory names that file.
      {"file://" + import.string() + "/sub/u.csv", "('b';)"},
  };
  for (const auto& [url, rows] : loads) EXPECT_EQ(load(url), rows) << url;

  const std::string prefix = "error: runtime error: LOAD CSV: ";
  const std::string outside[] = {
      "file:///etc/passwd",
      "file:///proc/self/environ",
      "/etc/passwd",
      "file:///../../etc/passwd",
      "../outside/secret.csv",
      "file:///%2e%2e/outside/secret.csv",
      "file:///sub/%2E%2E/%2e%2e/outside/secret.csv",
      "file://host/t.csv",
      "file:///link-out.csv",
      "file:///dir-out/secret.csv",
      "dir-out/secret.csv",
      "file:///dangling.csv",
      "file://" + import.string() + "/../outside/secret.csv",
      "file:///t.csv%00.txt",
  };
  for (const std::string& url : outside) {
    EXPECT_EQ(load(url), prefix + url + " is outside the import directory") << url;
  }
  // A missing file inside the directory is an ordinary open failure naming the given text.
  EXPECT_EQ(load("file:///missing.csv"),
            prefix + "cannot open '/missing.csv': No such file or directory");
  EXPECT_EQ(load("sub/missing.csv"),
            prefix + "cannot open 'sub/missing.csv': No such file or directory");
  // A refusal stops the statement before any row of an earlier source reaches it.
  EXPECT_EQ(run("UNWIND ['t.csv', '/etc/passwd'] AS f LOAD CSV FROM f AS r RETURN count(*)"),
            prefix + "/etc/passwd is outside the import directory");
  // Every route that reads a source: a writing statement's streamed reader, a subquery body.
  for (const std::string& text :
       {std::string("LOAD CSV FROM '/etc/passwd' AS r CREATE (:P {v: r[0]})"),
        std::string("CALL { LOAD CSV FROM '/etc/passwd' AS r RETURN r } RETURN count(*)")}) {
    EXPECT_EQ(run(text), prefix + "/etc/passwd is outside the import directory") << text;
  }
  EXPECT_EQ(run("LOAD CSV FROM 't.csv' AS r CREATE (:P {v: r[0]})"), "");

  {
    const csv::ExternalAccessPolicyScope disabled{{import, false, true, std::nullopt}};
    for (const char* url : {"file:///t.csv", "t.csv"}) {
      EXPECT_EQ(load(url), prefix + "file URLs are disabled") << url;
    }
  }
  fs::remove_all(base);
}

// Reads every record of `reader` as one line of text per record, fields joined by '|'.
std::string records_of(csv::CsvReader& reader) {
  std::string out;
  std::vector<std::string> fields;
  while (reader.next_record(fields)) {
    for (const std::string& f : fields) out += f + "|";
    out += "\n";
  }
  return out;
}

TEST(LoadCsv, FileReaderMatchesTextReaderAcrossBufferEnds) {
  // Quoted fields, doubled quotes, CR LF pairs and delimiters land on every offset of the
  // reader's 64 KiB buffer as the record lengths drift by one byte.
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) {
    text += std::string(static_cast<std::size_t>(i % 97), 'x') + ",\"q\"\"" + std::to_string(i) +
            "\r\nz\",é" + (i % 3 == 0 ? "\r\n" : "\n");
  }
  text += "last,";
  const std::string path = ::testing::TempDir() + "/load_csv_reader.csv";
  std::ofstream(path, std::ios::binary) << text;
  csv::CsvReader from_text(text, ',');
  csv::CsvReader from_file(platform::File::open(path, platform::OpenMode::kRead), ',');
  const std::string expected = records_of(from_text);
  EXPECT_EQ(records_of(from_file), expected);
  EXPECT_TRUE(expected.ends_with("last||\n"));
  EXPECT_EQ(from_file.records_read(), from_text.records_read());
  std::remove(path.c_str());

  csv::CsvReader open_quote(std::string("a,\"b\nc"), ',');
  std::vector<std::string> fields;
  EXPECT_THROW(open_quote.next_record(fields), csv::CsvReadError);
}

// A loopback HTTP/1.0 server answering one request per connection from a fixed table of paths.
class LoopbackHttp {
 public:
  LoopbackHttp() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static void send_all(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  static std::string response(const std::string& status, const std::string& body,
                              const std::string& extra = "") {
    return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }
  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      const std::size_t agent = request.find("User-Agent: ");
      std::string answer;
      if (path == "/ok.csv") {
        answer = response("200 OK", "a,b\n1,2\n");
      } else if (path == "/agent") {
        answer =
            response("200 OK", request.substr(agent + 12, request.find('\r', agent) - agent - 12));
      } else if (path == "/bad-utf8") {
        answer = response("200 OK", "h\nx\xffy\n");
      } else if (path == "/big") {
        answer = response("200 OK", std::string(10485761, 'x'));
      } else if (path == "/limit") {
        answer = response("200 OK", std::string(10485759, 'x') + "\n");
      } else if (path == "/to-ok") {
        answer = response("302 Found", "", "Location: /ok.csv\r\n");
      } else if (path == "/to-file") {
        answer = response("302 Found", "", "Location: file:///etc/hostname\r\n");
      } else if (path == "/loop") {
        answer = response("302 Found", "", "Location: /loop\r\n");
      } else {
        answer = response("404 Not Found", "no such file");
      }
      send_all(fd, answer);
      ::shutdown(fd, SHUT_WR);
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    }
  }

  int listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(LoadCsvHttp, SourcesFromALoopbackServer) {
  LoopbackHttp server;
  const auto load = [&](const std::string& path, const std::string& ret = "r, file()") {
    return run("LOAD CSV WITH HEADERS FROM '" + server.url(path) + "' AS r RETURN " + ret);
  };
  EXPECT_EQ(load("/ok.csv"), "({a: '1', b: '2'};'" + server.url("/ok.csv") + "';)");
  // A redirect is followed; the source stays the URL named.
  EXPECT_EQ(load("/to-ok"), "({a: '1', b: '2'};'" + server.url("/to-ok") + "';)");
  EXPECT_EQ(run("LOAD CSV FROM '" + server.url("/agent") + "' AS r RETURN r"),
            "(['lumivale-load-csv'];)");
  // Ill-formed UTF-8 in a fetched body is replaced, not refused.
  EXPECT_EQ(load("/bad-utf8", "r.h"), "('x\uFFFDy';)");
  // Exactly the size limit is accepted.
  EXPECT_EQ(load("/limit", "count(*)"), "(0;)");
  const std::string prefix = "error: runtime error: LOAD CSV: ";
  EXPECT_EQ(load("/missing"), prefix + "cannot fetch '" + server.url("/missing") +
                                  "': The requested URL returned error: 404");
  EXPECT_EQ(load("/big"),
            prefix + "cannot read '" + server.url("/big") + "': response too big for into_string");
  for (const char* path : {"/to-file", "/loop"}) {
    const std::string out = load(path);
    EXPECT_TRUE(out.starts_with(prefix + "cannot fetch '" + server.url(path) + "': ")) << out;
  }
}

TEST(LoadCsvHttp, LoopbackRefusedUnlessThePolicyAllowsIt) {
  LoopbackHttp server;
  const csv::ExternalAccessPolicyScope refusing{{std::nullopt, true, false, std::nullopt}};
  const std::string refusal =
      "127.0.0.1 is not an allowed outgoing address (a loopback address; allow_outgoing_to_private "
      "permits it)";
  for (const char* path : {"/ok.csv", "/to-ok"}) {
    EXPECT_EQ(
        run("LOAD CSV FROM '" + server.url(path) + "' AS r RETURN r"),
        "error: runtime error: LOAD CSV: cannot fetch '" + server.url(path) + "': " + refusal);
  }
  // A name is judged by the addresses it resolves to.
  std::string named = server.url("/ok.csv");
  named.replace(named.find("127.0.0.1"), 9, "localhost");
  const std::string out = run("LOAD CSV FROM '" + named + "' AS r RETURN r");
  EXPECT_TRUE(out.starts_with("error: runtime error: LOAD CSV: cannot fetch '" + named + "': "))
      << out;
  EXPECT_NE(out.find(" is not an allowed outgoing address (a loopback address;"), std::string::npos)
      << out;
  const csv::ExternalAccessPolicyScope allowing{{std::nullopt, true, true, std::nullopt}};
  EXPECT_EQ(run("LOAD CSV FROM '" + server.url("/to-ok") + "' AS r RETURN r"),
            "(['a', 'b'];)(['1', '2'];)");
}

TEST(OutgoingAddress, ClassesAndTexts) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    csv::AddressClass kind;
    std::string text;
  };
  using csv::AddressClass;
  const std::vector<std::uint8_t> v6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Case cases[] = {
      {{127, 0, 0, 1}, AddressClass::kLoopback, "127.0.0.1"},
      {{127, 200, 1, 9}, AddressClass::kLoopback, "127.200.1.9"},
      {{0, 0, 0, 0}, AddressClass::kUnspecified, "0.0.0.0"},
      {{169, 254, 169, 254}, AddressClass::kLinkLocal, "169.254.169.254"},
      {{10, 1, 2, 3}, AddressClass::kPrivate, "10.1.2.3"},
      {{172, 16, 0, 1}, AddressClass::kPrivate, "172.16.0.1"},
      {{172, 31, 255, 255}, AddressClass::kPrivate, "172.31.255.255"},
      {{172, 32, 0, 1}, AddressClass::kPublic, "172.32.0.1"},
      {{192, 168, 1, 1}, AddressClass::kPrivate, "192.168.1.1"},
      {{192, 169, 1, 1}, AddressClass::kPublic, "192.169.1.1"},
      {{8, 8, 8, 8}, AddressClass::kPublic, "8.8.8.8"},
      {v6_loopback, AddressClass::kLoopback, "::1"},
      {std::vector<std::uint8_t>(16, 0), AddressClass::kUnspecified, "::"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, AddressClass::kLinkLocal, "fe80::5"},
      {{0xfd, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       AddressClass::kPrivate,
       "fd00:1234::1"},
      // An IPv4 address mapped into IPv6 is judged as itself.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1},
       AddressClass::kLoopback,
       "::ffff:127.0.0.1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 8, 8, 4, 4},
       AddressClass::kPublic,
       "::ffff:8.8.4.4"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0x10},
       AddressClass::kPublic,
       "2001:db8:0:1:1::10"},
  };
  const csv::ExternalAccessPolicyScope refusing{{std::nullopt, true, false, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(csv::classify_address(c.bytes), c.kind) << c.text;
    EXPECT_EQ(csv::address_text(c.bytes), c.text);
    const auto refusal = csv::outgoing_address_refusal(c.bytes);
    EXPECT_EQ(refusal.has_value(), c.kind != AddressClass::kPublic) << c.text;
  }
  EXPECT_EQ(csv::outgoing_address_refusal(std::vector<std::uint8_t>{10, 0, 0, 1}),
            "10.0.0.1 is not an allowed outgoing address (a private address; "
            "allow_outgoing_to_private permits it)");
  EXPECT_EQ(csv::outgoing_address_refusal(std::vector<std::uint8_t>(16, 0)),
            ":: is not an allowed outgoing address (an unspecified address; "
            "allow_outgoing_to_private permits it)");
  // Every address of this machine's own interfaces is local, whatever its class.
  const std::vector<platform::IpAddress> own = platform::host_interface_addresses();
  ASSERT_FALSE(own.empty());
  for (const platform::IpAddress& address : own) {
    EXPECT_TRUE(csv::outgoing_address_refusal(address).has_value()) << csv::address_text(address);
  }
  // A name is resolved and judged by its addresses; the first allowed one is the one to use.
  const auto local = csv::checked_outgoing_host("localhost");
  ASSERT_TRUE(std::holds_alternative<csv::OutgoingRefusal>(local));
  EXPECT_NE(std::get<csv::OutgoingRefusal>(local).text.find(" is not an allowed outgoing address"),
            std::string::npos);
  EXPECT_EQ(std::get<platform::IpAddress>(csv::checked_outgoing_host("8.8.4.4")),
            (platform::IpAddress{8, 8, 4, 4}));
  const csv::ExternalAccessPolicyScope allowing{{std::nullopt, true, true, std::nullopt}};
  EXPECT_EQ(csv::outgoing_address_refusal(v6_loopback), std::nullopt);
  for (const platform::IpAddress& address : own) {
    EXPECT_EQ(csv::outgoing_address_refusal(address), std::nullopt);
  }
}

}  // namespace
}  // namespace lumivale::cypher
