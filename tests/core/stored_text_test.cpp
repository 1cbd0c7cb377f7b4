#include "core/graph/stored_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/marker_like_texts.h"

namespace lumivale::core {
namespace {

const std::vector<std::string>& kMarkerLike = lumivale::testing::marker_like_texts();

TEST(StoredText, UserTextReadsBackAsTheSameText) {
  for (const std::string& text : kMarkerLike) {
    const std::string stored = stored_user_text(text);
    const StoredText read = read_stored_text(stored);
    EXPECT_EQ(read.kind, StoredTextKind::Text) << text;
    EXPECT_EQ(read.text, text) << text;
  }
  // Ordinary texts are stored as they stand.
  for (const char* text : {"", "plain", "_cypher_date:2020-01-01", "__cypher", "x__cypher_"}) {
    EXPECT_EQ(stored_user_text(text), text);
    EXPECT_TRUE(is_plain_stored_text(text)) << text;
    EXPECT_EQ(read_stored_text(text).kind, StoredTextKind::Text);
  }
}

TEST(StoredText, TemporalTextsReadBackAsTheirKind) {
  const std::pair<StoredTextKind, const char*> cases[] = {
      {StoredTextKind::Date, "2020-01-01"},
      {StoredTextKind::LocalTime, "12:00"},
      {StoredTextKind::Time, "12:00Z"},
      {StoredTextKind::LocalDateTime, "2020-01-01T12:00"},
      {StoredTextKind::DateTime, "2020-01-01T12:00Z"},
      {StoredTextKind::Duration, "P1D"},
  };
  for (const auto& [kind, text] : cases) {
    const std::string stored = stored_temporal_text(kind, text);
    const StoredText read = read_stored_text(stored);
    EXPECT_EQ(read.kind, kind) << stored;
    EXPECT_EQ(read.text, text) << stored;
    // The user text equal to the stored form of a temporal value is a different stored text.
    EXPECT_NE(stored_user_text(stored), stored);
  }
}

// Files written before user texts were escaped hold both kinds unmarked: temporal values keep
// reading as temporal values, other texts as themselves.
TEST(StoredText, EarlierStoredFormsReadAsBefore) {
  EXPECT_EQ(read_stored_text("__cypher_date:2020-01-01").kind, StoredTextKind::Date);
  EXPECT_EQ(read_stored_text("__cypher_duration:P1D").kind, StoredTextKind::Duration);
  const StoredText other = read_stored_text("__cypher_other");
  EXPECT_EQ(other.kind, StoredTextKind::Text);
  EXPECT_EQ(other.text, "__cypher_other");
}

// Stored texts keep the order of the user texts, so range and prefix seeks over an index of
// stored texts find the same values as a scan.
TEST(StoredText, StoredFormsKeepTheOrderOfTheTexts) {
  const char* const texts[] = {
      "",           "_",         "__cypher", "__cypher_", "__cypher_date:2020", "__cypher_string:",
      "__cypher_z", "__cypher`", "a"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      EXPECT_EQ(std::string(a) < std::string(b), stored_user_text(a) < stored_user_text(b))
          << a << " / " << b;
      EXPECT_EQ(std::string(a).starts_with(b), stored_user_text(a).starts_with(stored_user_text(b)))
          << a << " / " << b;
    }
  }
}

}  // namespace
}  // namespace lumivale::core
