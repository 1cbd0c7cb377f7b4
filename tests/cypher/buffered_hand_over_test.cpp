// Rows of an operator that computes them all at once, handed over whole (take_rest, and a drain
// through it) against the same rows pulled one by one: the same rows in the same order, each
// with the charge a pass over the rows gives it, whether some were pulled first or not; an
// operator computing in batches declines and loses nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/operators/physical_operator.h"
#include "tests/cypher/operator_test_util.h"

namespace lumivale::cypher::operators {
namespace {

using testing::column;
using testing::rows_of;

// Computes `batches` of rows, one batch per compute (more to come while any is left).
class Batches final : public BufferedOperator {
 public:
  Batches(const frame::FrameLayout& layout, std::vector<std::vector<CypherValue>> batches)
      : layout_(layout), batches_(std::move(batches)) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess&,
                                       const frame::FrameLayout&) override {
    std::vector<CypherValue> values = std::move(batches_[next_]);
    ++next_;
    return rows_of(layout_, 0, std::move(values));
  }
  bool more_to_compute() const override { return next_ < batches_.size(); }

 private:
  const frame::FrameLayout& layout_;
  std::vector<std::vector<CypherValue>> batches_;
  std::size_t next_ = 0;
};

// Integers, with a long string now and then (rows of several charges).
std::vector<CypherValue> values(std::size_t n) {
  std::vector<CypherValue> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(i % 7 == 3 ? CypherValue::string(std::string(40 + i % 5, 'x') + std::to_string(i))
                             : CypherValue::integer(static_cast<std::int64_t>(i)));
  }
  return out;
}

std::vector<std::string> texts(std::vector<CypherValue> vs) {
  std::vector<std::string> out;
  for (const CypherValue& v : vs) out.push_back(debug_value_text(v));
  return out;
}

TEST(BufferedHandOver, GivesTheRowsPullsWouldGive) {
  core::GraphStore store;
  frame::FrameLayout layout;
  layout.add_variable("x", frame::kGenericBindingKind);
  struct Case {
    std::size_t rows;
    std::size_t pulled_first;  // rows pulled one by one before the hand-over
  };
  // Past 65,536 rows the charges are measured on the pool.
  const Case cases[] = {{0, 0}, {1, 0}, {5, 0}, {5, 2}, {5, 5}, {70000, 0}, {70000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, " << c.pulled_first << " pulled first");
    const std::vector<std::string> expected = texts(values(c.rows));
    Batches op(layout, {values(c.rows)});
    std::vector<frame::Row> got;
    for (std::size_t i = 0; i < c.pulled_first; ++i) got.push_back(*op.next(store, layout));
    std::vector<frame::Row> rest;
    std::vector<std::uint64_t> bytes;
    ASSERT_TRUE(op.take_rest(store, layout, rest, &bytes));
    ASSERT_EQ(bytes.size(), rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
      ASSERT_EQ(bytes[i], eval::row_bytes(rest[i])) << i;
    }
    for (frame::Row& row : rest) got.push_back(std::move(row));
    EXPECT_EQ(column(got, 0), expected);
    EXPECT_FALSE(op.next(store, layout).has_value());
    // A drain takes the rows whole too.
    Batches drained(layout, {values(c.rows)});
    EXPECT_EQ(column(testing::drain(drained, store, layout), 0), expected);
  }
}

TEST(BufferedHandOver, BatchesStillToComeAreDeclinedAndKept) {
  core::GraphStore store;
  frame::FrameLayout layout;
  layout.add_variable("x", frame::kGenericBindingKind);
  std::vector<CypherValue> all = values(9);
  const std::vector<std::string> expected = texts(values(9));
  std::vector<std::vector<CypherValue>> batches(3);
  for (std::size_t i = 0; i < all.size(); ++i) batches[i / 3].push_back(std::move(all[i]));
  for (const std::size_t pulled_first : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(pulled_first);
    std::vector<std::vector<CypherValue>> copy;
    for (const auto& batch : batches) copy.push_back(values(0));
    for (std::size_t b = 0; b < batches.size(); ++b) {
      for (const CypherValue& v : batches[b]) copy[b].push_back(v.clone());
    }
    Batches op(layout, std::move(copy));
    std::vector<frame::Row> got;
    for (std::size_t i = 0; i < pulled_first; ++i) got.push_back(*op.next(store, layout));
    std::vector<frame::Row> rest;
    EXPECT_FALSE(op.take_rest(store, layout, rest, nullptr));
    EXPECT_TRUE(rest.empty());
    for (frame::Row& row : testing::drain(op, store, layout)) got.push_back(std::move(row));
    EXPECT_EQ(column(got, 0), expected);
  }
}

}  // namespace
}  // namespace lumivale::cypher::operators
