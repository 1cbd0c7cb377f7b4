// The debug form of store errors, as the server program prints it when start-up fails.
#include <gtest/gtest.h>

#include <sstream>

#include "core/graph/graph_error_debug.h"

namespace lumivale::core {
namespace {

using E = GraphError;

TEST(GraphErrorDebug, EveryKindAsDeclared) {
  const std::pair<GraphError, std::string> cases[] = {
      {GraphError(E::NodeNotFound{0}), "NodeNotFound(NodeId(0))"},
      {GraphError(E::EdgeNotFound{9}), "EdgeNotFound(EdgeId(9))"},
      {GraphError(E::NodeHasEdges{42}), "NodeHasEdges(NodeId(42))"},
      {GraphError(E::DuplicateLabel{1, "Person"}), "DuplicateLabel(NodeId(1), \"Person\")"},
      {GraphError(E::LabelNotFound{2, "A\"b"}), "LabelNotFound(NodeId(2), \"A\\\"b\")"},
      {GraphError(E::SourceNodeNotFound{3}), "SourceNodeNotFound(NodeId(3))"},
      {GraphError(E::TargetNodeNotFound{4}), "TargetNodeNotFound(NodeId(4))"},
      {GraphError(E::Io{std::error_code(ENOENT, std::generic_category())}),
       "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })"},
      {GraphError(E::InvalidFormat{"bad\nmagic\t\x01"}),
       "InvalidFormat(\"bad\\nmagic\\t\\u{1}\")"},
      {GraphError(E::UnsupportedVersion{7}), "UnsupportedVersion(7)"},
      {GraphError(E::ChecksumMismatch{3, 4294967295u, 0}),
       "ChecksumMismatch { page_id: 3, expected: 4294967295, actual: 0 }"},
      {GraphError(E::HeaderChecksumMismatch{}), "HeaderChecksumMismatch"},
      {GraphError(E::PageFull{5}), "PageFull(5)"},
      {GraphError(E::PageNotFound{6}), "PageNotFound(6)"},
      {GraphError(E::Serialization{"s"}), "Serialization(\"s\")"},
      {GraphError(E::Decompression{std::string("a\0b", 3)}), "Decompression(\"a\\0b\")"},
      {GraphError(E::DatabaseLocked{"C:\\data\\db.lmvb"}),
       "DatabaseLocked(\"C:\\\\data\\\\db.lmvb\")"},
      {GraphError(E::RecordTooLarge{20000, 16000}),
       "RecordTooLarge { size: 20000, capacity: 16000 }"},
      {GraphError(E::SlotTombstoned{12, 65535}), "SlotTombstoned { page_id: 12, slot_idx: 65535 }"},
      {GraphError(E::WalCorrupted{"w"}), "WalCorrupted(\"w\")"},
      {GraphError(E::WalRecoveryFailed{"r"}), "WalRecoveryFailed(\"r\")"},
      {GraphError(E::IndexError{"i"}), "IndexError(\"i\")"},
      {GraphError(E::ConstraintError{"c"}), "ConstraintError(\"c\")"},
      {GraphError(E::ConstraintViolation{"v"}), "ConstraintViolation(\"v\")"},
      {GraphError(E::ReadOnlyTransaction{}), "ReadOnlyTransaction"},
      {GraphError(E::TransactionFinished{}), "TransactionFinished"},
      {GraphError(E::WriteConflict{"x"}), "WriteConflict(\"x\")"},
      {GraphError(E::TooManyReaders{64}), "TooManyReaders(64)"},
      {GraphError(E::MemoryLimitExceeded{10, 5}), "MemoryLimitExceeded { current: 10, limit: 5 }"},
  };
  static_assert(sizeof(cases) / sizeof(cases[0]) == kGraphErrorKindCount);
  for (const auto& [error, text] : cases) EXPECT_EQ(graph_error_debug_text(error), text);
}

TEST(GraphErrorDebug, StopsAtAFailedSink) {
  std::ostringstream sink;
  sink.setstate(std::ios::badbit);
  EXPECT_FALSE(fmt_graph_error_debug(sink, GraphError(E::NodeNotFound{1})));
  EXPECT_EQ(sink.str(), "");
  std::ostringstream ok;
  EXPECT_TRUE(fmt_node_id_debug(ok, 5) && fmt_edge_id_debug(ok, 6));
  EXPECT_EQ(ok.str(), "NodeId(5)EdgeId(6)");
}

}  // namespace
}  // namespace lumivale::core
