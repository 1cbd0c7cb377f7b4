#include "bench/program.h"

#include <memory>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/catalogue.h"
#include "bench/command_line.h"
#include "bench/driver.h"
#include "bench/modes.h"
#include "bench/runtime.h"
#include "platform/process.h"
#include "server/asio.h"

namespace lumivale::bench {
namespace asio = boost::asio;

namespace {

void list_queries() {
  std::string out = "Available query groups and queries:\n\n";
  for (std::string_view group : QUERY_GROUPS) {
    out += "  " + std::string(group) + ":\n";
    for (const QueryDef& q : QUERIES) {
      if (q.group != group) continue;
      std::string name(q.name);
      if (name.size() < 40) name.append(40 - name.size(), ' ');
      out += "    " + name + " " + std::string(q.cypher) + "\n";
    }
    out += "\n";
  }
  say(out);
}

}  // namespace

int bench_main(int argc, const char* const* argv) {
  Cli cli;
  if (std::optional<int> status = parse_command_line(argc, argv, cli, std::cout, std::cerr)) {
    std::cout.flush();
    return *status;
  }
  if (cli.list_queries) {
    list_queries();
    return 0;
  }
  if (cli.download) {
    // The download blocks its caller and needs no runtime.
    run_download_mode(cli);
    end_process(0);
  }
  auto [user, password] = credentials(cli);

  std::unique_ptr<BenchPool> pool;
  try {
    pool = std::make_unique<BenchPool>(platform::processor_count());
  } catch (const std::exception& e) {
    say(std::string("Failed building the Runtime: ") + e.what() + "\n");
    end_process(1);
  }
  std::exception_ptr failure;
  bool finished = false;
  asio::awaitable<void> mode = cli.import
                                   ? run_import_mode(cli, std::move(user), std::move(password))
                                   : run_measurement(*pool, cli, std::move(user), std::move(password));
  asio::co_spawn(pool->context(0), std::move(mode),
                 [&](std::exception_ptr e) {
                   failure = e;
                   finished = true;
                   pool->stop();
                 });
  // The threads that ran tasks are never joined: a thread that ends runs the allocator's
  // per-thread clean-up, which can spin once the thread freed memory other threads allocated.
  // The process ends under them instead.
  pool->run_main();
  if (!finished || failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      say(std::string("Error: ") + e.what() + "\n");
    } catch (...) {
      say("Error: the run ended abnormally\n");
    }
    end_process(1);
  }
  end_process(0);
}

}  // namespace lumivale::bench
