// Index answers through a ReadTx at its snapshot: single and composite seeks of nodes and
// relationships, and one search of each secondary kind, while a later write is open, after it is
// rolled back and after it commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/composite_key.h"
#include "core/graph/fulltext/analyzer.h"
#include "core/graph/joined_names.h"
#include "core/graph/text/text_index.h"
#include "core/graph/vector/hnsw_graph.h"
#include "core/graph/vector/similarity.h"
#include "core/tx/shared_graph.h"
#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

IndexKey pair_key(std::int64_t a, std::int64_t b) {
  return S(encode_composite_key(std::vector<IndexKey>{I(a), I(b)}));
}

template <class Answer>
IdList ids_of(const std::optional<Answer>& answer) {
  IdList ids;
  if (!answer) return {~std::uint64_t{0}};  // no such index: never expected below
  for (const auto& entry : *answer) {
    if constexpr (std::is_same_v<Answer, IdList> || std::is_same_v<Answer, SeekIds>) {
      ids.push_back(entry);
    } else {
      ids.push_back(entry.first);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

PropertyValue vec(double x, double y) { return PropertyValue(PropertyValue::List{x, y}); }
PropertyValue at(double x, double y) { return PropertyValue(Point2D{x, y, 7203}); }

// n1 and n2 carry every indexed property; relationships e (n1 -> n2) and f (n2 -> n1) carry x and
// y. The later write moves n1 and e to other values, touches only an unindexed key of n2 and f,
// and creates n3 and e3 with the values n1 and e had.
struct SnapshotSeeks : ::testing::Test {
  void SetUp() override {
    GraphStore g;
    n1 = g.create_node({"L"}, {{"a", PropertyValue(1)},
                               {"b", PropertyValue(2)},
                               {"v", vec(1, 0)},
                               {"t", PropertyValue("apple")},
                               {"p", at(0, 0)}});
    n2 = g.create_node({"L"}, {{"a", PropertyValue(2)},
                               {"b", PropertyValue(2)},
                               {"v", vec(0, 1)},
                               {"t", PropertyValue("apple pie")},
                               {"p", at(1, 1)}});
    e = g.create_edge(n1, n2, "R", {{"x", PropertyValue(1)}, {"y", PropertyValue(2)}});
    f = g.create_edge(n2, n1, "R", {{"x", PropertyValue(1)}, {"y", PropertyValue(2)}});
    const std::vector<std::string> ab{"a", "b"}, xy{"x", "y"};
    g.create_index("by_a", "L", "a");
    g.create_composite_index("by_ab", "L", ab, false);
    g.create_edge_index("by_x", "R", "x");
    g.create_composite_index("by_xy", "R", xy, true);
    g.create_vector_index("vec", "L", "v", 2, VectorSimilarity::Euclidean, HnswConfig{});
    g.create_fulltext_index("ft", {"L"}, {"t"}, Analyzer::Standard);
    g.create_text_index("txt", "L", "t");
    g.create_point_index("pt", "L", "p");
    shared = std::make_unique<SharedGraph>(std::move(g));
  }

  void change(WriteTx& w) {
    w.set_node_properties(n1, {{"a", PropertyValue(5)},
                               {"b", PropertyValue(2)},
                               {"v", vec(0.5, 0.5)},
                               {"t", PropertyValue("banana")},
                               {"p", at(10, 10)}});
    w.set_node_properties(n2, {{"a", PropertyValue(2)},
                               {"b", PropertyValue(2)},
                               {"v", vec(0, 1)},
                               {"t", PropertyValue("apple pie")},
                               {"p", at(1, 1)},
                               {"z", PropertyValue(1)}});
    n3 = w.create_node({"L"}, {{"a", PropertyValue(1)},
                               {"b", PropertyValue(2)},
                               {"v", vec(1, 0)},
                               {"t", PropertyValue("apple")},
                               {"p", at(0, 0)}});
    w.set_edge_properties(e, {{"x", PropertyValue(5)}, {"y", PropertyValue(2)}});
    w.set_edge_properties(f, {{"x", PropertyValue(1)}, {"y", PropertyValue(2)}, {"z", 1}});
    e3 = w.create_edge(n2, n3, "R", {{"x", PropertyValue(1)}, {"y", PropertyValue(2)}});
  }

  std::unique_ptr<SharedGraph> shared;
  std::uint64_t n1 = 0, n2 = 0, n3 = 0, e = 0, f = 0, e3 = 0;
};

struct SeekCase {
  const char* name;
  std::function<IdList(const GraphAccess&)> ask;
  // While the store holds no trace of the write (before it, after its rollback).
  std::function<IdList(const SnapshotSeeks&)> then;
  // For a snapshot that does not see the write while the store holds it (open or committed later).
  std::function<IdList(const SnapshotSeeks&)> kept;
  // For a snapshot taken after the commit.
  std::function<IdList(const SnapshotSeeks&)> now;
};

std::vector<SeekCase> seek_cases() {
  using T = const SnapshotSeeks&;
  const std::string ab = join_names(std::vector<std::string>{"a", "b"});
  const std::string xy = join_names(std::vector<std::string>{"x", "y"});
  // Vector and full-text searches do not bring back what matched at the snapshot and changed
  // since; point and text searches do.
  return {
      {"node seek a=1", [](const GraphAccess& r) { return ids_of(r.index_seek("L", "a", I(1))); },
       [](T t) { return IdList{t.n1}; }, [](T t) { return IdList{t.n1}; },
       [](T t) { return IdList{t.n3}; }},
      {"node seek a=5", [](const GraphAccess& r) { return ids_of(r.index_seek("L", "a", I(5))); },
       [](T) { return IdList{}; }, [](T) { return IdList{}; }, [](T t) { return IdList{t.n1}; }},
      {"composite node seek (1, 2)",
       [ab](const GraphAccess& r) { return ids_of(r.index_seek("L", ab, pair_key(1, 2))); },
       [](T t) { return IdList{t.n1}; }, [](T t) { return IdList{t.n1}; },
       [](T t) { return IdList{t.n3}; }},
      {"composite node seek (5, 2)",
       [ab](const GraphAccess& r) { return ids_of(r.index_seek("L", ab, pair_key(5, 2))); },
       [](T) { return IdList{}; }, [](T) { return IdList{}; }, [](T t) { return IdList{t.n1}; }},
      {"composite node seek (2, 2), unindexed key changed",
       [ab](const GraphAccess& r) { return ids_of(r.index_seek("L", ab, pair_key(2, 2))); },
       [](T t) { return IdList{t.n2}; }, [](T t) { return IdList{t.n2}; },
       [](T t) { return IdList{t.n2}; }},
      {"relationship seek x=1",
       [](const GraphAccess& r) { return ids_of(r.edge_index_seek("R", "x", I(1))); },
       [](T t) {
         return IdList{t.e, t.f};
       },
       [](T t) {
         return IdList{t.e, t.f};
       },
       [](T t) {
         return IdList{t.f, t.e3};
       }},
      {"composite relationship seek (1, 2)",
       [xy](const GraphAccess& r) { return ids_of(r.edge_index_seek("R", xy, pair_key(1, 2))); },
       [](T t) {
         return IdList{t.e, t.f};
       },
       [](T t) {
         return IdList{t.e, t.f};
       },
       [](T t) {
         return IdList{t.f, t.e3};
       }},
      {"composite relationship seek (5, 2)",
       [xy](const GraphAccess& r) { return ids_of(r.edge_index_seek("R", xy, pair_key(5, 2))); },
       [](T) { return IdList{}; }, [](T) { return IdList{}; }, [](T t) { return IdList{t.e}; }},
      {"vector search",
       [](const GraphAccess& r) {
         const std::vector<float> q{1, 0};
         return ids_of(r.vector_search("vec", q, 10, std::nullopt));
       },
       [](T t) {
         return IdList{t.n1, t.n2};
       },
       [](T t) { return IdList{t.n2}; },
       [](T t) {
         return IdList{t.n1, t.n2, t.n3};
       }},
      {"full-text search",
       [](const GraphAccess& r) { return ids_of(r.fulltext_search("ft", "apple", 10)); },
       [](T t) {
         return IdList{t.n1, t.n2};
       },
       [](T t) { return IdList{t.n2}; },
       [](T t) {
         return IdList{t.n2, t.n3};
       }},
      {"text prefix search",
       [](const GraphAccess& r) {
         return ids_of(r.text_index_search("L", "t", TextMatchMode::Prefix, "app"));
       },
       [](T t) {
         return IdList{t.n1, t.n2};
       },
       [](T t) {
         return IdList{t.n1, t.n2};
       },
       [](T t) {
         return IdList{t.n2, t.n3};
       }},
      {"text exact search",
       [](const GraphAccess& r) {
         return ids_of(r.text_index_search("L", "t", TextMatchMode::Exact, "apple"));
       },
       [](T t) { return IdList{t.n1}; }, [](T t) { return IdList{t.n1}; },
       [](T t) { return IdList{t.n3}; }},
      {"text search for the new value",
       [](const GraphAccess& r) {
         return ids_of(r.text_index_search("L", "t", TextMatchMode::Contains, "anan"));
       },
       [](T) { return IdList{}; }, [](T) { return IdList{}; }, [](T t) { return IdList{t.n1}; }},
      {"point box search",
       [](const GraphAccess& r) {
         return ids_of(r.point_index_within_bbox("L", "p", Coord3{-1, -1, 0}, Coord3{2, 2, 0}));
       },
       [](T t) {
         return IdList{t.n1, t.n2};
       },
       [](T t) {
         return IdList{t.n1, t.n2};
       },
       [](T t) {
         return IdList{t.n2, t.n3};
       }},
      {"point distance search",
       [](const GraphAccess& r) {
         return ids_of(r.point_index_within_distance("L", "p", Coord3{0, 0, 0}, 2.0, 7203));
       },
       [](T t) {
         return IdList{t.n1, t.n2};
       },
       [](T t) {
         return IdList{t.n1, t.n2};
       },
       [](T t) {
         return IdList{t.n2, t.n3};
       }},
      {"point nearest search",
       [](const GraphAccess& r) {
         return ids_of(r.point_index_nearest("L", "p", Coord3{0, 0, 0}, 1, 7203));
       },
       [](T t) { return IdList{t.n1}; }, [](T t) { return IdList{t.n1}; },
       [](T t) { return IdList{t.n3}; }},
  };
}

void expect_all(const GraphAccess& reader, const SnapshotSeeks& fixture, const char* when,
                IdList (*pick)(const SeekCase&, const SnapshotSeeks&)) {
  for (const SeekCase& c : seek_cases()) {
    EXPECT_EQ(c.ask(reader), pick(c, fixture)) << c.name << ", " << when;
  }
}

IdList then_of(const SeekCase& c, const SnapshotSeeks& t) { return c.then(t); }
IdList kept_of(const SeekCase& c, const SnapshotSeeks& t) { return c.kept(t); }
IdList now_of(const SeekCase& c, const SnapshotSeeks& t) { return c.now(t); }

TEST_F(SnapshotSeeks, AcrossAnOpenWriteARollbackAndACommit) {
  ReadTx before = shared->begin_read();
  expect_all(before, *this, "before any write", then_of);
  {
    WriteTx w = shared->begin_write();
    change(w);
    ReadTx during = shared->begin_read();
    expect_all(before, *this, "older reader, write open", kept_of);
    expect_all(during, *this, "reader begun while the write is open", kept_of);
    w.rollback();
    expect_all(during, *this, "reader begun while the write was open, rolled back", then_of);
  }
  expect_all(shared->begin_read(), *this, "reader begun after the rollback", then_of);
  {
    WriteTx w = shared->begin_write();
    change(w);
    w.commit();
  }
  expect_all(before, *this, "older reader after the commit", kept_of);
  expect_all(shared->begin_read(), *this, "reader begun after the commit", now_of);
}

}  // namespace
}  // namespace lumivale::core
