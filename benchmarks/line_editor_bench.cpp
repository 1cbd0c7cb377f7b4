// The shell's line editor at the sizes people type: colouring a long entry (done after every
// key), completing over a large schema, redrawing a long entry, and the history file's load and
// save.
//   cmake --build build --target line_editor_bench && taskset -c 3
//   build/benchmarks/line_editor_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/editor/history.h"
#include "cli/editor/render.h"
#include "cli/helper/cypher_helper.h"
#include "cli/helper/highlight.h"

namespace lumivale::cli {
namespace {

std::string entry_of(std::size_t chars) {
  const std::string piece =
      "MATCH (n:Person {name: 'Ann''s', age: -42.5}) WHERE n.x > 3 // note\nRETURN n.name, ";
  std::string text;
  while (text.size() < chars) text += piece;
  text.resize(chars);
  return text;
}

void BM_HighlightEntry(benchmark::State& state) {
  const std::string text = entry_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(helper::highlight_cypher(text, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HighlightEntry)->Arg(10'000);

void BM_CompleteOverNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < state.range(0); ++i) names.push_back("property_" + std::to_string(i));
  helper::SharedSchemaNames shared;
  shared.replace(std::move(names));
  const std::string entry = "MATCH (n) RETURN n.property_9";
  for (auto _ : state) {
    benchmark::DoNotOptimize(helper::complete_cypher(entry, entry.size(), shared));
  }
}
BENCHMARK(BM_CompleteOverNames)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// What one key costs while highlighting is on: colour the whole entry and redraw it.
void BM_FullRedraw(benchmark::State& state) {
  const std::string text = entry_of(static_cast<std::size_t>(state.range(0)));
  helper::SharedSchemaNames shared;
  const helper::CypherHelper cypher(shared, true);
  editor::Renderer renderer;
  const std::string prompt = cypher.highlight_prompt("cypher> ", true);
  for (auto _ : state) {
    const std::string drawn = cypher.highlight(text, text.size() / 2);
    benchmark::DoNotOptimize(
        renderer.redraw(prompt, "cypher> ", drawn, text, text.size() / 2, 100));
  }
}
BENCHMARK(BM_FullRedraw)->Arg(2'000)->Unit(benchmark::kMicrosecond);

void BM_HistoryLoadSave(benchmark::State& state) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("lumi-history-bench-" + std::to_string(::getpid()));
  editor::History seed;
  for (int i = 0; i < 100; ++i) seed.add(entry_of(80) + std::to_string(i));
  seed.save(file);
  for (auto _ : state) {
    editor::History h;
    h.load(file);
    h.add("RETURN " + std::to_string(state.iterations()));
    h.save(file);
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_HistoryLoadSave)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumivale::cli
