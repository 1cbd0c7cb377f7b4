// The CSV reader: record numbers, lines and byte offsets, fields, and the error texts, whatever
// size the blocks have.
#include "admin/csv_input/csv_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lumivale::admin {
namespace {

namespace fs = std::filesystem;

class CsvReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("admin_csv_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& bytes) {
    const fs::path p = dir_ / "f.csv";
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  fs::path dir_;
};

struct Record {
  std::uint64_t number, line, byte;
  std::vector<std::string> fields;
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  os << "#" << r.number << " line " << r.line << " byte " << r.byte << " [";
  for (const auto& f : r.fields) os << "<" << f << ">";
  return os << "]";
}

std::vector<Record> read_all(const fs::path& path, char delimiter, std::size_t block) {
  CsvBlockReader reader(path, delimiter, block);
  CsvChunk chunk;
  std::vector<Record> out;
  std::vector<std::string_view> fields;
  std::string scratch;
  while (reader.next(chunk)) {
    for (const CsvRecordSpan& r : chunk.records) {
      split_csv_record(std::string_view(chunk.data).substr(r.begin, r.end - r.begin), delimiter,
                       fields, scratch);
      out.push_back({r.position.record, r.position.line, r.position.byte,
                     std::vector<std::string>(fields.begin(), fields.end())});
    }
  }
  return out;
}

TEST_F(CsvReaderTest, PositionsAndFieldsDoNotDependOnBlockSize) {
  // A byte-order mark, every line end, blank lines, quoted line breaks (LF, CR LF, CR), doubled
  // quotes, quotes inside unquoted fields and after a closing quote, an empty last field, a last
  // record without a line end.
  const std::string text =
      "\xEF\xBB\xBF"
      "a,b,c\r\n"                   // 3: record 0, line 1
      "1,\"x\ny\",3\n"              // 10: record 1, line 2 (spans 2 lines)
      "\n"                          // 20: blank line 4
      "\"q\"\"uote\",ab\"c,\"\"\r"  // 21: record 2, line 5
      "\r\n"                        // 39: blank line 6
      "\"r\r\ns\rt\"tail,,\n"       // 41: record 3, line 7 (spans 3 lines)
      "last,\"open\nend\"";         // 56: record 4, line 10
  const std::vector<Record> expected = {
      {0, 1, 3, {"a", "b", "c"}},           {1, 2, 10, {"1", "x\ny", "3"}},
      {2, 5, 21, {"q\"uote", "ab\"c", ""}}, {3, 7, 41, {"r\r\ns\rttail", "", ""}},
      {4, 10, 56, {"last", "open\nend"}},
  };
  const fs::path path = write(text);
  for (std::size_t block = 1; block <= text.size() + 1; ++block) {
    EXPECT_EQ(read_all(path, ',', block), expected) << "block size " << block;
  }
  EXPECT_EQ(read_all(path, ',', 1 << 20), expected);
}

TEST_F(CsvReaderTest, AQuoteStillOpenAtTheEndIsAnErrorNamingTheFileAndItsLine) {
  struct Case {
    std::string text;
    std::string place;  // record, line and byte of the record
    std::string quote_line;
  };
  const std::vector<Case> cases = {
      {"a,b\nc,\"open", "record 1 (line: 2, byte: 4)", "2"},
      {"a,b\nc,\"open\nd,e\r\nf,g\n", "record 1 (line: 2, byte: 4)", "2"},
      {"a,b\nc,\"x\ny\",\"open\r\nz\n", "record 1 (line: 2, byte: 4)", "3"},
      {"\"a,b\n", "record 0 (line: 1, byte: 0)", "1"},
  };
  for (const Case& c : cases) {
    const fs::path path = write(c.text);
    for (std::size_t block = 1; block <= c.text.size() + 1; ++block) {
      try {
        read_all(path, ',', block);
        ADD_FAILURE() << "no error: " << c.text << " block " << block;
      } catch (const CsvError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "CSV error: " + path.string() + ": " + c.place +
                      ": a quoted field is not closed before the end of the file (the quote "
                      "opened on line " +
                      c.quote_line + ")")
            << c.text << " block " << block;
      }
    }
  }
}

TEST_F(CsvReaderTest, BlankFilesAndDelimiters) {
  EXPECT_TRUE(read_all(write(""), ',', 4).empty());
  EXPECT_TRUE(read_all(write("\xEF\xBB\xBF\r\n\n\r"), ',', 1).empty());
  // The delimiter is one byte; a comma is then ordinary.
  EXPECT_EQ(read_all(write("a;b,c\n;\n"), ';', 2),
            (std::vector<Record>{{0, 1, 0, {"a", "b,c"}}, {1, 2, 6, {"", ""}}}));
  // A CR that ends one block and an LF that begins the next are one line end.
  EXPECT_EQ(read_all(write("a\r\nb\r\n\"c\r\nd\"\r\ne"), ',', 2),
            (std::vector<Record>{
                {0, 1, 0, {"a"}}, {1, 2, 3, {"b"}}, {2, 3, 6, {"c\r\nd"}}, {3, 5, 14, {"e"}}}));
}

TEST_F(CsvReaderTest, ReadsTheSizeTheFileHadWhenOpened) {
  const fs::path path = write("a,b\n1,2\n3,4\n");
  auto records_after = [&](const std::function<void()>& change) {
    CsvBlockReader reader(path, ',', 4);
    change();
    CsvChunk chunk;
    std::vector<std::uint64_t> bytes;
    while (reader.next(chunk)) {
      for (const CsvRecordSpan& r : chunk.records) bytes.push_back(r.position.byte);
    }
    return bytes;
  };
  // Rows appended after the opening are not read.
  EXPECT_EQ(records_after([&] { std::ofstream(path, std::ios::app) << "5,6\n7,8\n"; }),
            (std::vector<std::uint64_t>{0, 4, 8}));
  // A file cut short while it is read ends where its bytes end.
  EXPECT_EQ(records_after([&] { fs::resize_file(path, 6); }), (std::vector<std::uint64_t>{0, 4}));
}

TEST_F(CsvReaderTest, RecordLongerThanTheLimitIsRefusedBeforeItIsBuffered) {
  // Record 2 (line 4: a quoted line break before it) is 40 bytes long, the limit 32.
  const fs::path path = write("h\n\"a\nb\"\n" + std::string(40, 'x') + "\nshort\n");
  for (std::size_t block : {1, 7, 64, 4096}) {
    CsvBlockReader reader(path, ',', block, 32);
    CsvChunk chunk;
    std::vector<std::uint64_t> seen;
    try {
      while (reader.next(chunk)) {
        for (const CsvRecordSpan& r : chunk.records) seen.push_back(r.position.record);
      }
      ADD_FAILURE() << "block " << block << ": no error";
    } catch (const CsvError& e) {
      EXPECT_STREQ(e.what(), "CSV error: record 2 (line: 4, byte: 8): record longer than 32 bytes")
          << "block " << block;
    }
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1})) << "block " << block;
  }
}

TEST(CsvErrorText, FieldCountAndUtf8) {
  EXPECT_EQ(csv_field_count_error({2, 3, 17}, 3, 2),
            "CSV error: record 2 (line: 3, byte: 17): found record with 3 fields, but the previous "
            "record has 2 fields");
  std::vector<std::string_view> fields = {"ok", "fine", "ab\xC3\x28", "\xFF"};
  const auto fault = find_invalid_utf8(fields);
  ASSERT_TRUE(fault);
  EXPECT_EQ(csv_utf8_error({4, 6, 40}, *fault),
            "CSV parse error: record 4 (line 6, field: 2, byte: 40): invalid utf-8: invalid UTF-8 "
            "in field 2 near byte index 2");
}

TEST(CsvUtf8, FirstBadByte) {
  struct Case {
    std::string text;
    std::optional<std::size_t> bad;
  };
  const std::vector<Case> cases = {
      {"plain ascii text longer than eight", std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"12345678\x80", 8},       // a lone continuation byte after an ASCII run
      {"ab\xC0\xAF", 2},         // overlong form
      {"\xED\xA0\x80", 0},       // a surrogate
      {"x\xF4\x90\x80\x80", 1},  // beyond U+10FFFF
      {"abc\xE2\x82", 3},        // cut short at the end
      {"\xE2\x82\x41", 0},       // a sequence broken by ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(first_invalid_utf8(c.text), c.bad) << c.text;
}

}  // namespace
}  // namespace lumivale::admin
