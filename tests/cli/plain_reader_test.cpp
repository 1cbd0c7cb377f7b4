#include "cli/editor/plain_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/helper/cypher_helper.h"

namespace lumivale::cli::editor {
namespace {

// Reads every entry of `input` (fed through a real pipe, in pieces of `chunk` bytes) until the
// end; each result as "entry <text>", "eof" or "error".
std::vector<std::string> read_all(const std::string& input, std::size_t chunk,
                                  std::string_view prompt = {}, std::string* prompts = nullptr) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  std::thread writer([&] {
    for (std::size_t i = 0; i < input.size(); i += chunk) {
      const std::string piece = input.substr(i, chunk);
      EXPECT_EQ(::write(in[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(in[1]);
  });
  helper::SharedSchemaNames names;
  helper::CypherHelper helper(names, true);
  PlainReader reader(in[0], out[1]);
  std::vector<std::string> results;
  for (;;) {
    const ReadResult r = reader.read(prompt, helper);
    if (r.kind == ReadResult::Kind::kEntry) {
      results.push_back("entry " + r.text);
      continue;
    }
    results.push_back(r.kind == ReadResult::Kind::kEof ? "eof" : "error " + r.text);
    break;
  }
  writer.join();
  ::close(in[0]);
  ::close(out[1]);
  if (prompts != nullptr) {
    char buf[4096];
    ssize_t n;
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) prompts->append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  return results;
}

TEST(PlainReader, GathersLinesUntilTheEntryIsComplete) {
  struct Case {
    std::string input;
    std::vector<std::string> results;
  };
  const Case cases[] = {
      {"RETURN 1\nAS x;\n:q\n", {"entry RETURN 1\nAS x;", "entry :q", "eof"}},
      // Each line keeps its own ending inside the entry; the final one goes.
      {"RETURN 1\r\nAS x;\r\n:q\n", {"entry RETURN 1\r\nAS x;", "entry :q", "eof"}},
      {"a\r\nb\nc;\r\n", {"entry a\r\nb\nc;", "eof"}},
      // Blank lines and colon commands are complete alone.
      {"\n   \n:help\n", {"entry ", "entry    ", "entry :help", "eof"}},
      // The last line may lack its line feed.
      {"RETURN 2;", {"entry RETURN 2;", "eof"}},
      // Input that ends inside a statement drops it.
      {"RETURN 1;\nMATCH (n)\nRETURN n\n", {"entry RETURN 1;", "eof"}},
      {"", {"eof"}},
      // A backspace removes the character before it: a whole cluster, a multi-byte one too.
      {"RETURN 1;x\b\n", {"entry RETURN 1;", "eof"}},
      {"RETURN 'e\xcc\x81\b';\n", {"entry RETURN '';", "eof"}},
      {"RETURN '\xe2\x82\xac\b\b';\n", {"entry RETURN ';", "eof"}},
      {"\b\b:q\n", {"entry :q", "eof"}},
      // Across the gathered lines: the backspace takes away the line break before it.
      {"RETURN 1\n\b;\n", {"entry RETURN 1;", "eof"}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {c.input.size() + 1, std::size_t{1}, std::size_t{3}}) {
      EXPECT_EQ(read_all(c.input, chunk), c.results) << c.input << " in pieces of " << chunk;
    }
  }
}

TEST(PlainReader, WritesThePromptPlainBeforeEachEntry) {
  std::string prompts;
  const auto results = read_all("RETURN 1\n;\n:q\n", 64, "probe> ", &prompts);
  EXPECT_EQ(results, (std::vector<std::string>{"entry RETURN 1\n;", "entry :q", "eof"}));
  EXPECT_EQ(prompts, "probe> probe> probe> ");
}

TEST(PlainReader, AReadErrorIsReported) {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  helper::SharedSchemaNames names;
  helper::CypherHelper helper(names, true);
  PlainReader reader(fd, -1);
  const ReadResult r = reader.read({}, helper);
  EXPECT_EQ(r.kind, ReadResult::Kind::kError);
  EXPECT_EQ(r.text, "Is a directory");
  ::close(fd);
}

TEST(PlainReader, BackspacesStepOverWholeClusters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ab\b", "a"},
      {"\b", ""},
      {"e\xcc\x81\b", ""},                                   // e + combining acute
      {"x\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\b", "x"},          // a flag: two regional indicators
      {"\xe4\xb8\xad\xe6\x96\x87\b\b", ""},                 // two wide characters
      {"a\r\n\b", "a"},                                      // CR LF is one cluster
      {"\xff\b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_backspaces(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumivale::cli::editor
