// Full-text, trigram and point indexes: indexing throughput and query latency.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/fulltext/fulltext_index.h"
#include "core/graph/spatial/point_tree.h"
#include "core/graph/text/text_index.h"

namespace lumivale::core {
namespace {

std::vector<std::string> vocabulary() {
  static const std::vector<std::string> words = [] {
    std::mt19937_64 rng(1);
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i) {
      std::string w;
      std::size_t len = 4 + rng() % 6;
      for (std::size_t k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
      out.push_back(std::move(w));
    }
    return out;
  }();
  return words;
}

std::vector<std::string> documents() {
  const auto& words = vocabulary();
  std::mt19937_64 rng(2);
  std::vector<std::string> docs;
  docs.reserve(100000);
  for (int d = 0; d < 100000; ++d) {
    std::string text;
    for (int w = 0; w < 50; ++w) {
      if (w) text += ' ';
      text += words[rng() % words.size()];
    }
    docs.push_back(std::move(text));
  }
  return docs;
}

std::unique_ptr<FullTextIndex> build_fulltext(const std::vector<std::string>& docs) {
  auto index = std::make_unique<FullTextIndex>("f", std::vector<std::uint32_t>{1},
                                               std::vector<std::uint32_t>{2}, Analyzer::English);
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    texts[0] = docs[i];
    index->add_node(i, texts);
  }
  return index;
}

void BM_FullTextIndex100kDocs(benchmark::State& state) {
  const auto docs = documents();
  for (auto _ : state) {
    auto index = build_fulltext(docs);
    benchmark::DoNotOptimize(index.get());
  }
}
BENCHMARK(BM_FullTextIndex100kDocs)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullTextTermAndPhrase(benchmark::State& state) {
  static const auto index = build_fulltext(documents());
  const auto docs = documents();
  // A phrase taken from a document, so it matches at least once.
  std::string phrase = docs[123].substr(0, docs[123].find(' ', docs[123].find(' ') + 1));
  std::string query = vocabulary()[77] + " \"" + phrase + "\"";
  std::size_t found = 0;
  for (auto _ : state) {
    auto hits = index->search(query, 10);
    found = hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["hits"] = static_cast<double>(found);
}
BENCHMARK(BM_FullTextTermAndPhrase)->Unit(benchmark::kMicrosecond);

void BM_TextContains6(benchmark::State& state) {
  static const auto values = [] {
    std::mt19937_64 rng(3);
    std::vector<std::string> out(1000000);
    for (auto& v : out) {
      for (int k = 0; k < 16; ++k) v += static_cast<char>('a' + rng() % 26);
    }
    return out;
  }();
  static const auto index = [] {
    auto t = std::make_unique<TextIndex>("t", 1, 2);
    for (std::size_t i = 0; i < values.size(); ++i) t->insert(i, values[i]);
    return t;
  }();
  std::size_t q = 0, found = 0;
  for (auto _ : state) {
    const auto& v = values[(q++ * 7919) % values.size()];
    auto hits = index->search(TextMatchMode::Contains, std::string_view(v).substr(5, 6));
    found += hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["candidates"] = static_cast<double>(found) / static_cast<double>(q);
}
BENCHMARK(BM_TextContains6)->Unit(benchmark::kMicrosecond);

std::vector<PointEntry> random_points(std::size_t n) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> coord(0, 1000);
  std::vector<PointEntry> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = {i, coord(rng), coord(rng), 0};
  return out;
}

void BM_PointBulkLoad1M(benchmark::State& state) {
  const auto points = random_points(1000000);
  for (auto _ : state) {
    auto tree = PointTree::bulk_load(7203, points);
    benchmark::DoNotOptimize(tree.nodes().data());
  }
}
BENCHMARK(BM_PointBulkLoad1M)->Unit(benchmark::kMillisecond);

const PointTree& shared_tree() {
  static const PointTree tree = PointTree::bulk_load(7203, random_points(1000000));
  return tree;
}

void BM_PointBox100(benchmark::State& state) {
  const auto& tree = shared_tree();
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> corner(0, 990);
  std::vector<PointEntry> out;
  std::size_t found = 0, queries = 0;
  for (auto _ : state) {
    double x = corner(rng), y = corner(rng);
    out.clear();
    tree.collect_in_box(tree.root(), {x, y, 0, x + 10, y + 10, 0}, out);
    found += out.size();
    ++queries;
  }
  state.counters["points"] = static_cast<double>(found) / static_cast<double>(queries);
}
BENCHMARK(BM_PointBox100)->Unit(benchmark::kMicrosecond);

void BM_PointNearest10(benchmark::State& state) {
  const auto& tree = shared_tree();
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> coord(0, 1000);
  for (auto _ : state) {
    auto near = tree.nearest(coord(rng), coord(rng), 0, 10);
    benchmark::DoNotOptimize(near.data());
  }
}
BENCHMARK(BM_PointNearest10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumivale::core
