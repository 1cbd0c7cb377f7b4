// generate_notifications on a 300-byte MATCH with two patterns: repeated (cached count, label
// scan against the names on every call) and new each time (parse included).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/interner.h"
#include "server/notification/generate_notifications.h"

using namespace lumivale;
using namespace lumivale::server::notification;

namespace {

std::string statement(int tag) {
  std::string text =
      "MATCH (person:Person {name: $name})-[:KNOWS]->(friend:Person), (city:City "
      "{name: $city}) WHERE person.age > 30 AND friend.age < 40 AND city.size > "
      "1000 AND person.score + friend.score > 10 RETURN person.name AS name, "
      "friend.name AS friend, city.name AS city, person.age AS age ORDER BY age "
      "DESC LIMIT " +
      std::to_string(tag);
  while (text.size() < 300) text += ' ';
  return text;
}

core::Interner names() {
  core::Interner n;
  for (const char* s : {"Person", "KNOWS", "City", "name", "age", "size", "score"}) n.intern(s);
  return n;
}

void BM_NotificationsRepeated(benchmark::State& state) {
  const core::Interner known = names();
  const std::string text = statement(10);
  const std::vector<std::string> none;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        generate_notifications(text, known, NotificationSeverity::WARNING, none));
  }
}
BENCHMARK(BM_NotificationsRepeated);

void BM_NotificationsNewText(benchmark::State& state) {
  const core::Interner known = names();
  const std::vector<std::string> none;
  std::vector<std::string> texts;
  for (int i = 0; i < 4096; ++i) texts.push_back(statement(1'000'000 + i));
  std::size_t i = 0;
  for (auto _ : state) {
    // Cleared before every call, so each one parses (the clear is not timed).
    state.PauseTiming();
    clear_notification_caches();
    state.ResumeTiming();
    benchmark::DoNotOptimize(generate_notifications(texts[i++ % texts.size()], known,
                                                    NotificationSeverity::WARNING, none));
  }
}
BENCHMARK(BM_NotificationsNewText);

}  // namespace
