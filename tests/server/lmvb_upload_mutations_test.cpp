// Damaged database files uploaded into a server without a data directory: a thousand seeded
// mutations of one small file (bit flips, cuts, 32-bit fields set to 2^32 - 1) each load or are
// refused with the loader's text, never crash, and never leave their temporary file behind.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include <stdlib.h>

#include "core/graph/graph_store.h"
#include "core/storage/database_file.h"
#include "core/tx/shared_graph.h"
#include "server/http/routes/file_routes.h"
#include "server/registry/database_registry.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http {
namespace {

class BytesBody final : public BodyStream {
 public:
  explicit BytesBody(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 16 * 1024) {
      BodyFrame f;
      f.kind = BodyFrame::Kind::kData;
      f.data = bytes.substr(at, 16 * 1024);
      frames_.push_back(std::move(f));
    }
  }
  boost::asio::awaitable<BodyFrame> next() override {
    if (frames_.empty()) co_return BodyFrame{};
    BodyFrame f = std::move(frames_.front());
    frames_.pop_front();
    co_return f;
  }

 private:
  std::deque<BodyFrame> frames_;
};

std::string sample_file_bytes(const std::filesystem::path& path) {
  core::GraphStore g;
  for (std::int64_t i = 0; i < 100; ++i) {
    g.create_node({i % 2 ? "Person" : "Customer"},
                  {{"id", core::PropertyValue(i)},
                   {"name", core::PropertyValue("person " + std::to_string(i * 37))},
                   {"score", core::PropertyValue(static_cast<double>(i) / 3.0)}});
  }
  for (std::uint64_t i = 0; i < 200; ++i) {
    g.create_edge(i % 100, (i * 7 + 3) % 100, i % 3 ? "KNOWS" : "BOUGHT_FROM",
                  {{"since", core::PropertyValue(static_cast<std::int64_t>(1990 + i % 30))}});
  }
  g.create_index("person_id", "Person", "id");
  core::write_database_file(path, g, {}, 0);
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t upload_temporaries() {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
    if (entry.path().filename().string().starts_with("lumivale_upload_")) ++n;
  }
  return n;
}

TEST(lmvb_upload_mutations, damaged_files_load_or_fail_with_the_loaders_text) {
  // A temporary directory of this test's own, so that no other test's uploads are counted.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("lmv_mutations_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "tmp");
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  const std::string original = sample_file_bytes(dir / "sample.lmvb");
  ASSERT_GT(original.size(), 4096u);

  HttpState state;
  state.api_key = "lmv_0123456789abcdef0123456789abcdef";
  state.registry = registry::DatabaseRegistry::in_memory(
      "main", std::make_shared<core::SharedGraph>(core::GraphStore()));
  const std::size_t temporaries = upload_temporaries();
  std::mt19937_64 rng(20261219);
  int loaded = 0;
  int refused = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string bytes = original;
    switch (i % 3) {
      case 0: {  // bit flips
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips; ++f) {
          bytes[rng() % bytes.size()] ^= static_cast<char>(1u << (rng() % 8));
        }
        break;
      }
      case 1:  // a cut
        bytes.resize(rng() % bytes.size());
        break;
      default: {  // a 32-bit field at its largest
        const std::size_t at = (rng() % (bytes.size() / 4)) * 4;
        for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = '\xff';
        break;
      }
    }
    const std::string name = "m" + std::to_string(i);
    HttpRequest request;
    request.method = "PUT";
    request.path = "/api/files/" + name;
    request.body_stream = std::make_shared<BytesBody>(bytes);
    const PathParams params = {{"name", name}};
    const HttpResponse r = testing::run_here(upload_file_handler(state, request, params));
    if (r.status == 200) {
      ++loaded;
      ASSERT_NE(state.registry->get(name), nullptr) << i;
      state.registry->drop_database(name, "main");
    } else {
      ++refused;
      ASSERT_EQ(r.status, 400) << i << ": " << r.body;
      EXPECT_TRUE(r.body.starts_with("{\"error\":\"") && r.body.size() > 12) << i << ": " << r.body;
      EXPECT_EQ(state.registry->get(name), nullptr) << i;
    }
    ASSERT_EQ(upload_temporaries(), temporaries) << "mutation " << i << " left its file";
  }
  // The mutations reach past the checks that refuse whole files at once.
  EXPECT_GT(refused, 0);
  RecordProperty("loaded", loaded);
  ::unsetenv("TMPDIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumivale::server::http
