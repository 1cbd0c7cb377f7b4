// The tables the chunks of one run share: the answers of all chunks count toward a table's being
// due, exactly one caller builds it, a failed build lets the next caller build it, and every
// caller after the publication reads the same copy.
#include "cypher/eval/run_tables.h"

#include <gtest/gtest.h>

#include <memory>

using namespace lumivale::cypher::eval;

TEST(RunTables, LabelBitsAreBuiltOnceWhenTheRunsAnswersAreDue) {
  RunTables tables;
  const int graph = 0, other = 0;
  std::shared_ptr<const RunTables::Words> out;
  using Bits = RunTables::Bits;
  // Two chunks' answers together reach the count; the one that sees it builds.
  EXPECT_EQ(tables.label_bits(&graph, 3, 60, 100, out), Bits::Wait);
  EXPECT_EQ(tables.label_bits(&graph, 3, 50, 100, out), Bits::Build);
  EXPECT_EQ(tables.label_bits(&graph, 3, 500, 100, out), Bits::Wait);
  // Another label and another graph count apart.
  EXPECT_EQ(tables.label_bits(&graph, 4, 99, 100, out), Bits::Wait);
  EXPECT_EQ(tables.label_bits(&other, 3, 99, 100, out), Bits::Wait);
  // A failed build hands the next caller the build.
  tables.abandon_label_bits(&graph, 3);
  EXPECT_EQ(tables.label_bits(&graph, 3, 0, 100, out), Bits::Build);
  auto words = std::make_shared<const RunTables::Words>(RunTables::Words{5, 6});
  tables.publish_label_bits(&graph, 3, words);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(tables.label_bits(&graph, 3, 0, 100, out), Bits::Found);
  EXPECT_EQ(out, words);
  EXPECT_EQ(current_run_tables(), nullptr);  // outside any chunk
}
