#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

using E = GraphError;

struct MessageCase {
  GraphError::Payload payload;
  GraphErrorKind kind;
  std::string message;
};

// One case per kind, in kind order, so a reordered enumeration or a drifted text shows here.
std::vector<MessageCase> all_kinds() {
  return {
      {E::NodeNotFound{7}, GraphErrorKind::NodeNotFound, "node node#7 not found"},
      {E::EdgeNotFound{3}, GraphErrorKind::EdgeNotFound, "edge edge#3 not found"},
      {E::NodeHasEdges{0}, GraphErrorKind::NodeHasEdges, "node node#0 still has edges attached"},
      {E::DuplicateLabel{5, "Person"}, GraphErrorKind::DuplicateLabel,
       "node node#5 already has label \"Person\""},
      {E::LabelNotFound{5, "Person"}, GraphErrorKind::LabelNotFound,
       "node node#5 does not have label \"Person\""},
      {E::SourceNodeNotFound{9}, GraphErrorKind::SourceNodeNotFound,
       "source node node#9 not found"},
      {E::TargetNodeNotFound{18446744073709551615ull}, GraphErrorKind::TargetNodeNotFound,
       "target node node#18446744073709551615 not found"},
      {E::Io{std::make_error_code(std::errc::no_such_file_or_directory)}, GraphErrorKind::Io,
       "I/O error: " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {E::InvalidFormat{"bad magic"}, GraphErrorKind::InvalidFormat, "invalid format: bad magic"},
      {E::UnsupportedVersion{9}, GraphErrorKind::UnsupportedVersion,
       "unsupported format version: 9"},
      {E::ChecksumMismatch{3, 255, 4096}, GraphErrorKind::ChecksumMismatch,
       "checksum mismatch on page 3: expected 0x000000ff, got 0x00001000"},
      {E::HeaderChecksumMismatch{}, GraphErrorKind::HeaderChecksumMismatch,
       "file header checksum mismatch"},
      {E::PageFull{12}, GraphErrorKind::PageFull, "page 12 is full"},
      {E::PageNotFound{13}, GraphErrorKind::PageNotFound, "page 13 not found"},
      {E::Serialization{"too deep"}, GraphErrorKind::Serialization,
       "serialization error: too deep"},
      {E::Decompression{"lz4 failed"}, GraphErrorKind::Decompression,
       "decompression error: lz4 failed"},
      {E::DatabaseLocked{"/data/db.lmvb"}, GraphErrorKind::DatabaseLocked,
       "database is locked: /data/db.lmvb"},
      {E::RecordTooLarge{20000, 16000}, GraphErrorKind::RecordTooLarge,
       "record too large: 20000 bytes exceeds page capacity of 16000 bytes"},
      {E::SlotTombstoned{2, 4}, GraphErrorKind::SlotTombstoned, "slot 4 on page 2 is tombstoned"},
      {E::WalCorrupted{"bad crc"}, GraphErrorKind::WalCorrupted, "WAL corrupted: bad crc"},
      {E::WalRecoveryFailed{"gap"}, GraphErrorKind::WalRecoveryFailed, "WAL recovery failed: gap"},
      {E::IndexError{"composite indexes are not supported by this graph view"},
       GraphErrorKind::IndexError,
       "index error: composite indexes are not supported by this graph view"},
      {E::ConstraintError{"exists"}, GraphErrorKind::ConstraintError, "constraint error: exists"},
      {E::ConstraintViolation{"dup"}, GraphErrorKind::ConstraintViolation,
       "constraint violation: dup"},
      {E::ReadOnlyTransaction{}, GraphErrorKind::ReadOnlyTransaction, "read-only transaction"},
      {E::TransactionFinished{}, GraphErrorKind::TransactionFinished,
       "transaction already finished"},
      {E::WriteConflict{"node#4"}, GraphErrorKind::WriteConflict, "write conflict on node#4"},
      {E::TooManyReaders{64}, GraphErrorKind::TooManyReaders,
       "too many concurrent readers (max 64)"},
      {E::MemoryLimitExceeded{1572864, 2147483648}, GraphErrorKind::MemoryLimitExceeded,
       "memory limit exceeded: using 1.5 MB, limit is 2.00 GB"},
  };
}

TEST(graph_errors, EveryKindRendersItsExactMessageInOrder) {
  const auto cases = all_kinds();
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(kGraphErrorKindCount));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const GraphError err(cases[i].payload);
    EXPECT_EQ(static_cast<std::size_t>(err.kind()), i);
    EXPECT_EQ(err.kind(), cases[i].kind);
    EXPECT_EQ(std::string(err.what()), cases[i].message);
  }
}

TEST(graph_errors, ThrownAsExceptionKeepsPayload) {
  try {
    throw GraphError(E::DuplicateLabel{5, "Person"});
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "node node#5 already has label \"Person\"");
    const auto* err = dynamic_cast<const GraphError*>(&ex);
    ASSERT_NE(err, nullptr);
    const auto* p = err->get_if<E::DuplicateLabel>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->node_id, 5u);
    EXPECT_EQ(p->label, "Person");
    EXPECT_EQ(err->get_if<E::LabelNotFound>(), nullptr);
  }
}

TEST(graph_errors, MemorySizeUnitBoundary) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0 MB"},
      {1572864, "1.5 MB"},
      {1073741823, "1024.0 MB"},  // one byte below 1 GiB stays in megabytes
      {1073741824, "1.00 GB"},
      {2147483648, "2.00 GB"},
      {1610612736, "1.50 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory_size_text(c.bytes), c.text) << c.bytes;
  }
  EXPECT_STREQ(GraphError(E::MemoryLimitExceeded{1073741824, 1073741823}).what(),
               "memory limit exceeded: using 1.00 GB, limit is 1024.0 MB");
}

TEST(graph_errors, DebugRenderingNamesKindAndFields) {
  EXPECT_EQ(GraphError(E::ChecksumMismatch{3, 255, 4096}).debug_string(),
            "ChecksumMismatch { page_id: 3, expected: 255, actual: 4096 }");
  EXPECT_EQ(GraphError(E::SlotTombstoned{2, 4}).debug_string(),
            "SlotTombstoned { page_id: 2, slot_idx: 4 }");
  EXPECT_EQ(GraphError(E::RecordTooLarge{20000, 16000}).debug_string(),
            "RecordTooLarge { size: 20000, capacity: 16000 }");
  EXPECT_EQ(GraphError(E::MemoryLimitExceeded{1, 2}).debug_string(),
            "MemoryLimitExceeded { current: 1, limit: 2 }");
  EXPECT_EQ(GraphError(E::NodeNotFound{7}).debug_string(), "NodeNotFound(node#7)");
  EXPECT_EQ(GraphError(E::DuplicateLabel{5, "Per\"son"}).debug_string(),
            "DuplicateLabel(node#5, \"Per\\\"son\")");
  EXPECT_EQ(GraphError(E::ReadOnlyTransaction{}).debug_string(), "ReadOnlyTransaction");
  EXPECT_EQ(graph_error_kind_name(GraphErrorKind::MemoryLimitExceeded), "MemoryLimitExceeded");
}

}  // namespace
}  // namespace lumivale::core
