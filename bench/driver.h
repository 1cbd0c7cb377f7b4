// The measuring run: index set-up, warm-up, timed concurrent runs of every selected query, the
// console blocks, the summary and the report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bench/command_line.h"
#include "bench/report.h"
#include "server/asio.h"

namespace lumivale::bench {

class BenchPool;

// Runs on the pool's context 0; worker i and its connection run on context i. Ends the process
// with status 1 in the fatal cases.
boost::asio::awaitable<void> run_measurement(BenchPool& pool, const Cli& cli, std::string user,
                                             std::string password);

// The summary table (narrow, or wide when any result carries resources) and, when present, the
// run-wide resource lines.
std::string summary_text(const std::vector<BenchQueryResult>& results,
                         const std::optional<ResourceStats>& overall);

// Console number forms: the shortest decimal that reads back (10 for 10.0), and a fixed number
// of decimals.
std::string shortest(double value);
std::string fixed(double value, int decimals);

// Writes to standard error at once.
void say(std::string_view text);
// Flushes both streams and ends the process without running the runtime's threads down.
[[noreturn]] void end_process(int status);

}  // namespace lumivale::bench
