// lumivale-server: prepares the process, reads the command line and runs one of four modes:
// install the systemd unit, remove it, run as a service, or run in the console.
#include <openssl/crypto.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <exception>
#include <memory>

#ifdef LUMIVALE_WITH_MIMALLOC
#include <mimalloc.h>
#endif

#include "core/graph/graph_error_debug.h"
#include "core/storage/memory_limit.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "server/log.h"
#include "server/startup/cli.h"
#include "server/startup/config.h"
#include "server/startup/logging.h"
#include "server/startup/run_server.h"
#include "server/startup/service.h"

namespace {

using namespace lumivale::server::startup;

// A storage error that ends the run is shown in its debug form (kind and payload), for
// diagnosis; every other error by its message.
int report(const std::exception& e) {
  if (const auto* graph = dynamic_cast<const lumivale::core::GraphError*>(&e)) {
    std::fprintf(stderr, "Error: %s\n", lumivale::core::graph_error_debug_text(*graph).c_str());
  } else {
    std::fprintf(stderr, "Error: %s\n", e.what());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Passwords and keys given in the environment leave it before anything else runs: no thread,
  // child process or reader of the process's environment file sees them.
  take_secret_environment();
  // A file-size limit makes a write fail, never ends the server in the middle of one.
  lumivale::platform::ignore_file_size_limit_signal();
  // The crypto library sets itself up on first use and frees its per-thread state when a thread
  // ends, until its own exit handler runs. Set it up here, before any worker thread exists, so
  // that handler is registered first and runs last: the worker pools end before it.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
#ifdef LUMIVALE_WITH_MIMALLOC
  // A finished thread's free pages go back to the system.
  mi_option_set(mi_option_abandoned_page_decommit, 1);
#endif
  std::unique_ptr<tbb::global_control> stacks;
  try {
    stacks = std::make_unique<tbb::global_control>(tbb::global_control::thread_stack_size,
                                                   std::size_t{2} << 20);
    // Statements are compiled and run on the blocking pool's threads, which take the default
    // size; that follows the shell's stack limit, so a small limit would starve deep
    // statements. Never less than the usual 8 MiB (every compile step fits 2 MiB).
    lumivale::platform::raise_default_thread_stack(std::size_t{8} << 20);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "configuring the worker threads failed: %s\n", e.what());
    return 101;
  }
  lumivale::core::set_working_set_sampling(true);
  // Every client is a socket: the login session's default (often 1,024 files) would refuse
  // clients long before the front ends' own connection limits.
  const std::uint64_t open_files = lumivale::platform::raise_open_file_limit();

  const Cli cli = cli_command(argc, argv);
  if (cli.service_install) return install_service(system_service_host());
  if (cli.service_uninstall) return uninstall_service(system_service_host());

  if (cli.service) {
    LogWriterGuard guard = init_service_logging();
    auto& log = lumivale::server::logger("lumivale_server::service");
    log.info("Lumivale server starting as a service");
    try {
      run_server(cli, RunMode::kService);
    } catch (const std::exception& e) {
      log.error("server error: {}", e.what());
      return report(e);
    }
    return 0;
  }

  std::optional<LogWriterGuard> guard = init_logging(cli.log_level, cli.log_dir);
  lumivale::server::logger("lumivale_server::startup").debug("RSS-based memory tracking active");
  lumivale::server::logger("lumivale_server::startup").debug("open file limit {}", open_files);
  try {
    run_server(cli, RunMode::kConsole);
  } catch (const std::exception& e) {
    return report(e);
  }
  return 0;
}
