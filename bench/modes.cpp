#include "bench/modes.h"

#include <string_view>
#include <variant>

#include "bench/bolt_client.h"
#include "bench/dataset/download.h"
#include "bench/driver.h"
#include "bench/script_import.h"

namespace lumivale::bench {
namespace asio = boost::asio;
namespace {

const std::string kRuler(60, '=');

std::string cache_dir(const Cli& cli) { return cli.download_dir.value_or(kDefaultDownloadDir); }

void banner(std::string_view mode) {
  say(kRuler + "\nLumivale Bench v" + kBenchVersion + " \xE2\x80\x94 " + std::string(mode) + "\n" +
      kRuler + "\n");
}

// Runs one index statement; the error's display text when it failed (the connection is reset).
asio::awaitable<std::optional<std::string>> try_index(BenchBolt& bolt, std::string_view statement) {
  const QueryParams none;
  std::optional<BenchBoltError> error = co_await bolt.execute(statement, none);
  if (!error) co_return std::nullopt;
  (void)co_await bolt.reset();
  co_return error->display();
}

asio::awaitable<void> create_indexes(BenchBolt& bolt) {
  if (!co_await try_index(bolt, "CREATE INDEX user_id IF NOT EXISTS FOR (n:User) ON (n.id)")) {
    say("  Index created: user_id on User(id)\n");
    if (auto error =
            co_await try_index(bolt, "CREATE INDEX user_age IF NOT EXISTS FOR (n:User) ON (n.age)")) {
      say("  Index User(age) skipped (" + *error + ")\n");
    } else {
      say("  Index created: user_age on User(age)\n");
    }
    co_return;
  }
  // A server without the named form gets the older syntax for both.
  if (auto error = co_await try_index(bolt, "CREATE INDEX ON :User(id)")) {
    say("  Index skipped (" + *error + ")\n");
  } else {
    say("  Index created (legacy syntax): User(id)\n");
  }
  if (auto error = co_await try_index(bolt, "CREATE INDEX ON :User(age)")) {
    say("  Index User(age) skipped (" + *error + ")\n");
  } else {
    say("  Index created (legacy syntax): User(age)\n");
  }
}

bool names_variant(std::string_view value) {
  return value == "small" || value == "medium" || value == "large";
}

}  // namespace

void run_download_mode(const Cli& cli) {
  const std::string& variant = *cli.download;
  banner("Download");
  say("  Variant:  " + variant + "\n");
  say("  Format:   " + cli.format + "\n");
  std::variant<std::string, dataset::Failure> outcome;
  if (cli.format == "csv") {
    outcome = dataset::extract_csv_dataset(variant, cache_dir(cli), cli.dataset_url);
  } else if (cli.format == "cypher") {
    outcome = dataset::download_dataset(variant, cache_dir(cli), cli.dataset_url);
  } else {
    say("Unknown format '" + cli.format + "'. Valid formats: cypher, csv\n");
    end_process(1);
  }
  if (const auto* failure = std::get_if<dataset::Failure>(&outcome)) {
    say("Download failed: " + failure->message + "\n");
    end_process(1);
  }
}

asio::awaitable<void> run_import_mode(const Cli& cli, std::string user, std::string password) {
  std::string path = *cli.import;
  if (names_variant(path)) {
    auto outcome = dataset::download_dataset(path, cache_dir(cli), cli.dataset_url);
    if (const auto* failure = std::get_if<dataset::Failure>(&outcome)) {
      say("Dataset download failed: " + failure->message + "\n");
      end_process(1);
    }
    path = std::get<std::string>(outcome);
  }
  banner("Import");
  say("  Server:   " + cli.host + ":" + std::to_string(cli.port) + "\n");
  say("  File:     " + path + "\n");
  BenchBolt::Connected connected = co_await BenchBolt::connect(cli.host, cli.port, user, password);
  if (connected.error) {
    say("failed to connect for import: " + connected.error->debug() + "\n  " +
        connected.error->display() + "\n");
    end_process(1);
  }
  BenchBolt& bolt = *connected.bolt;
  say("\n-- Index Creation --------------------------------------\n");
  co_await create_indexes(bolt);
  say("\n-- Data Import -----------------------------------------\n");
  co_await run_import(bolt, path);
}

}  // namespace lumivale::bench
