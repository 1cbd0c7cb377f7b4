// The pure apoc.* functions: the name lookup (every name and a near-miss of each), a small call
// through the evaluator against the core reduce over the same list, and the heavier bodies on
// large inputs (sort, pairwise toset, flatten, JSON reading and sorted JSON writing).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/eval_expr.h"
#include "apoc/scalar_functions/call_function.h"
#include "apoc/scalar_functions/name_table.h"
#include "algorithms/gds_functions/call_function.h"
#include "cypher/parser/parse_query.h"
#include "libraries/register_libraries.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

using List = CypherValue::List;

// Every name, and beside it a name of the same length that differs in its last byte.
std::vector<std::string> lookup_names() {
  std::vector<std::string> names;
  for (const auto& e : lumivale::apoc::functions::all_names()) {
    names.emplace_back(e.name);
    std::string miss(e.name);
    miss.back() = miss.back() == 'q' ? 'j' : 'q';
    names.push_back(std::move(miss));
  }
  return names;
}

void BM_NameLookupHitsAndMisses(benchmark::State& state) {
  const std::vector<std::string> names = lookup_names();
  for (auto _ : state) {
    for (const std::string& n : names)
      benchmark::DoNotOptimize(lumivale::apoc::functions::find_name(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_NameLookupHitsAndMisses);

ast::Expr parse_expr(const std::string& text) {
  auto parsed = parser::parse_query("RETURN " + text);
  auto* q = parsed.statement.as<ast::RegularQuery>();
  return std::move(q->single.final_part.return_clause->items.items.at(0).expr);
}

void eval_loop(benchmark::State& state, const std::string& text) {
  // The evaluator reaches the apoc.* functions through the entry the libraries install.
  lumivale::libraries::register_libraries();
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("s", 0);
  layout.add_variable("x", 1);
  frame::Row row = frame::acquire_row(2);
  const ast::Expr expr = parse_expr(text);
  for (auto _ : state) benchmark::DoNotOptimize(eval::eval_expr(expr, row, graph, layout));
}

void BM_EvalApocCollSumOfThree(benchmark::State& state) {
  eval_loop(state, "apoc.coll.sum([1, 2, 3])");
}
BENCHMARK(BM_EvalApocCollSumOfThree);

void BM_EvalReduceSumOfThree(benchmark::State& state) {
  eval_loop(state, "reduce(s = 0.0, x IN [1, 2, 3] | s + x)");
}
BENCHMARK(BM_EvalReduceSumOfThree);

void call(benchmark::State& state, const char* name, const std::vector<CypherValue>& args) {
  for (auto _ : state)
    benchmark::DoNotOptimize(lumivale::apoc::functions::call_function(name, args));
}

CypherValue integers(std::int64_t n, std::int64_t stride) {
  List l;
  l.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) l.push_back(CypherValue::integer((i * stride) % n));
  return CypherValue::list(std::move(l));
}

void BM_SortHundredThousandIntegers(benchmark::State& state) {
  call(state, "apoc.coll.sort", {integers(100'000, 7919)});
}
BENCHMARK(BM_SortHundredThousandIntegers)->Unit(benchmark::kMillisecond);

void BM_ToSetThousandDistinctIntegers(benchmark::State& state) {
  call(state, "apoc.coll.toset", {integers(1'000, 1)});
}
BENCHMARK(BM_ToSetThousandDistinctIntegers)->Unit(benchmark::kMillisecond);

// Three levels of 10 x 10 x 10 keys: 1,000 leaves.
CypherValue three_level_map() {
  CypherValue::Map top;
  for (int a = 0; a < 10; ++a) {
    CypherValue::Map mid;
    for (int b = 0; b < 10; ++b) {
      CypherValue::Map low;
      for (int c = 0; c < 10; ++c) low.emplace("k" + std::to_string(c), CypherValue::integer(c));
      mid.emplace("k" + std::to_string(b), CypherValue::map(std::move(low)));
    }
    top.emplace("k" + std::to_string(a), CypherValue::map(std::move(mid)));
  }
  return CypherValue::map(std::move(top));
}

void BM_FlattenThousandLeaves(benchmark::State& state) {
  call(state, "apoc.map.flatten", {three_level_map()});
}
BENCHMARK(BM_FlattenThousandLeaves)->Unit(benchmark::kMicrosecond);

// About 1 MB: an object of 20,000 members, each a small object with a number, a text and a list.
std::string one_megabyte_object() {
  std::string text = "{";
  for (int i = 0; text.size() < 1'000'000; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":{\"n\":" + std::to_string(i) +
            ",\"s\":\"some text here\",\"l\":[1,2.5,true,null]}";
  }
  return text + "}";
}

void BM_FromJsonMapOneMegabyte(benchmark::State& state) {
  call(state, "apoc.convert.fromjsonmap", {CypherValue::string(one_megabyte_object())});
}
BENCHMARK(BM_FromJsonMapOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_ToSortedJsonMapTenThousandKeys(benchmark::State& state) {
  CypherValue::Map map;
  for (int i = 0; i < 10'000; ++i) {
    map.emplace((i % 2 ? "Key" : "key") + std::to_string(i), CypherValue::integer(i));
  }
  call(state, "apoc.convert.tosortedjsonmap", {CypherValue::map(std::move(map))});
}
BENCHMARK(BM_ToSortedJsonMapTenThousandKeys)->Unit(benchmark::kMillisecond);

// Numbers, exact decimals, digests and compression, and the gds.* functions. Each heavy body runs
// beside the library loop it is built on (OpenSSL's digest, zlib's deflate and inflate), so the
// cost of the function's own framing shows.
void BM_ExactDivTwentyDigits(benchmark::State& state) {
  call(state, "apoc.number.exact.div",
       {CypherValue::string("12345678901234567890"), CypherValue::string("98765432109876543210")});
}
BENCHMARK(BM_ExactDivTwentyDigits);

void BM_NumberFormatGrouped(benchmark::State& state) {
  call(state, "apoc.number.format", {CypherValue::floating(1234567.891), CypherValue::string("#,##0.00")});
}
BENCHMARK(BM_NumberFormatGrouped);

std::string one_megabyte_text() {
  std::string text;
  for (int i = 0; text.size() < 1'000'000; ++i) text += "line " + std::to_string(i) + " of some text; ";
  return text;
}

void BM_Sha256OneMegabyte(benchmark::State& state) {
  call(state, "apoc.util.sha256", {CypherValue::string(one_megabyte_text())});
}
BENCHMARK(BM_Sha256OneMegabyte)->Unit(benchmark::kMillisecond);

void BM_Sha256OneMegabyteOpenSslAlone(benchmark::State& state) {
  const std::string text = one_megabyte_text();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  for (auto _ : state) {
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_Sha256OneMegabyteOpenSslAlone)->Unit(benchmark::kMillisecond);

void BM_GzipOneMegabyte(benchmark::State& state) {
  call(state, "apoc.util.compress", {CypherValue::string(one_megabyte_text())});
}
BENCHMARK(BM_GzipOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_GunzipOneMegabyte(benchmark::State& state) {
  const std::vector<CypherValue> text{CypherValue::string(one_megabyte_text())};
  const std::vector<CypherValue> gz{
      *lumivale::apoc::functions::call_function("apoc.util.compress", text)};
  call(state, "apoc.util.decompress", gz);
}
BENCHMARK(BM_GunzipOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_DeflateOneMegabyteZlibAlone(benchmark::State& state) {
  const std::string text = one_megabyte_text();
  std::string out(compressBound(static_cast<uLong>(text.size())), '\0');
  for (auto _ : state) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                   static_cast<uInt>(text.size())));
    deflateEnd(&s);
  }
}
BENCHMARK(BM_DeflateOneMegabyteZlibAlone)->Unit(benchmark::kMillisecond);

void BM_InflateOneMegabyteZlibAlone(benchmark::State& state) {
  const std::string text = one_megabyte_text();
  const std::vector<CypherValue> args{CypherValue::string(text)};
  const auto gz = lumivale::apoc::functions::call_function("apoc.util.compress", args);
  const auto& bytes = gz->as_bytes();
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(bytes.data() + 10);
    s.avail_in = static_cast<uInt>(bytes.size() - 18);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    inflate(&s, Z_FINISH);
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(out.data()),
                                   static_cast<uInt>(out.size())));
    inflateEnd(&s);
  }
}
BENCHMARK(BM_InflateOneMegabyteZlibAlone)->Unit(benchmark::kMillisecond);

void BM_GdsCosine1024(benchmark::State& state) {
  List a, b;
  for (int i = 0; i < 1024; ++i) {
    a.push_back(CypherValue::floating(i * 0.5));
    b.push_back(CypherValue::integer(1024 - i));
  }
  const std::vector<CypherValue> args{CypherValue::list(std::move(a)), CypherValue::list(std::move(b))};
  core::GraphStore graph;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        lumivale::algorithms::gds_functions::call_function("gds.similarity.cosine", args, graph));
  }
}
BENCHMARK(BM_GdsCosine1024)->Unit(benchmark::kMicrosecond);

// Two nodes of degree 1,000 that share half their neighbours, each neighbour of degree 2 or 1.
void BM_GdsAdamicAdarDegreeThousand(benchmark::State& state) {
  core::GraphStore graph;
  const std::uint64_t a = graph.create_node({"N"}, {});
  const std::uint64_t b = graph.create_node({"N"}, {});
  for (int i = 0; i < 1500; ++i) {
    const std::uint64_t z = graph.create_node({"N"}, {});
    if (i < 1000) graph.create_edge(a, z, "R", {});
    if (i >= 500) graph.create_edge(z, b, "R", {});
  }
  const std::vector<CypherValue> args{CypherValue::node_ref(a), CypherValue::node_ref(b)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumivale::algorithms::gds_functions::call_function(
        "gds.linkprediction.adamicadar", args, graph));
  }
}
BENCHMARK(BM_GdsAdamicAdarDegreeThousand)->Unit(benchmark::kMicrosecond);

}  // namespace
