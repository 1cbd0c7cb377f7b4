// Bookmarks: the one parser of "FB:<physical>:<logical>" and the read-your-writes check of the
// gRPC calls.
#include "server/registry/bookmarks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tx/hybrid_clock.h"
#include "core/tx/shared_graph.h"
#include "server/grpc/bookmark_check.h"

namespace lumivale::server::registry {
namespace {

constexpr std::uint64_t kP = 1'700'000'000'123;

std::uint64_t packed(std::uint64_t physical, std::uint32_t logical) {
  return core::HybridTimestamp{physical, logical}.packed();
}

std::string bm(std::uint64_t physical, std::uint64_t logical) {
  return "FB:" + std::to_string(physical) + ":" + std::to_string(logical);
}

TEST(bookmarks, ParserAcceptsOnlyTwoDecimalParts) {
  struct Case {
    std::string text;
    std::optional<BookmarkPosition> expected;
  };
  const Case cases[] = {
      {"FB:5:0", BookmarkPosition{5, 0}},
      {"FB:+5:+0", BookmarkPosition{5, 0}},
      {"FB:18446744073709551615:4294967295", BookmarkPosition{~0ull, 4294967295u}},
      {"FB:18446744073709551616:0", std::nullopt},  // out of 64 bits
      {"FB:1:4294967296", std::nullopt},            // out of 32 bits
      {"FB:5:1:2", std::nullopt},                   // split at the first ":"
      {"FB:", std::nullopt},
      {"FB", std::nullopt},
      {"fb:5:0", std::nullopt},
      {"FB:5", std::nullopt},
      {"FB:5a:0", std::nullopt},
      {"FB:5:-1", std::nullopt},
      {"FB:++5:0", std::nullopt},
      {"FB:+:0", std::nullopt},
      {"FB::0", std::nullopt},
      {"FB: 5:0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_bookmark(c.text), c.expected) << c.text;
}

TEST(bookmarks, FirstBookmarkAheadOfTheDatabaseFails) {
  const std::uint64_t now = packed(kP, 3);
  const std::string current = " not yet visible (current: FB:" + std::to_string(kP) + ":3)";
  struct Case {
    std::vector<std::string> bookmarks;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{bm(kP, 3), bm(kP - 1, 99)}, std::nullopt},
      {{bm(kP, 4)}, "bookmark " + bm(kP, 4) + current},
      {{bm(kP + 1, 0)}, "bookmark " + bm(kP + 1, 0) + current},
      // A logical part past 16 bits is ahead of anything in the same millisecond.
      {{bm(kP, 65536)}, "bookmark " + bm(kP, 65536) + current},
      // Malformed ones are ignored; the first one ahead is named, as given.
      {{"FB", "fb:99999999999999:0", "FB:1", "FB:x:1", "FB:+" + std::to_string(kP + 5) + ":+0",
        bm(kP + 9, 0)},
       "bookmark FB:+" + std::to_string(kP + 5) + ":+0" + current},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_unseen_bookmark(c.bookmarks, now), c.refusal)
        << (c.bookmarks.empty() ? "" : c.bookmarks.back());
  }
}

TEST(bookmarks, UnknownPositionAfterOpenSkipsTheCheck) {
  // No commit since the database opened: its position is unknown, so nothing is refused.
  const std::vector<std::string> ahead = {bm(kP + 1, 0), "FB:0:0"};
  EXPECT_EQ(first_unseen_bookmark(ahead, 0), std::nullopt);
}

TEST(bookmarks, GrpcCheckGivesFailedPreconditionAgainstTheLastCommit) {
  core::SharedGraph graph{core::GraphStore()};
  const std::vector<std::string> ahead = {bm(kP + 1, 0)};
  EXPECT_TRUE(grpc_api::check_grpc_bookmarks(ahead, graph).ok());
  graph.set_last_commit(packed(kP, 3));
  const grpc_api::Status status = grpc_api::check_grpc_bookmarks(ahead, graph);
  EXPECT_EQ(status.error_code(), grpc_api::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.error_message(), "bookmark " + bm(kP + 1, 0) + " not yet visible (current: FB:" +
                                        std::to_string(kP) + ":3)");
  const std::vector<std::string> seen = {bm(kP, 3)};
  EXPECT_TRUE(grpc_api::check_grpc_bookmarks(seen, graph).ok());
}

}  // namespace
}  // namespace lumivale::server::registry
