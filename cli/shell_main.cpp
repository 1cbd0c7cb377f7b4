#include "cli/shell_main.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/bolt_client/client.h"
#include "cli/command_line.h"
#include "cli/display/error_display.h"
#include "cli/display/result_display.h"
#include "cli/embedded_backend.h"
#include "cli/runner.h"
#include "cli/runtime.h"
#include "cli/shell_loop.h"
#include "cli/util/split_statements.h"
#include "cli/util/utf8.h"
#include "core/storage/database.h"
#include "platform/console.h"

namespace lumivale::cli::shell {
namespace {

// All of standard input, line breaks ("\n" or "\r\n") as "\n"; or the reason it cannot be read.
BackendResult<std::string> read_piped_input() {
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
    text.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(stdin) != 0;
  const int error = errno;
  if (failed) return BackendResult<std::string>::failure(std::strerror(error));
  if (const std::optional<std::size_t> bad = first_invalid_utf8(text)) {
    return BackendResult<std::string>::failure(invalid_utf8_text(*bad));
  }
  // Every line's break becomes "\n": "\r\n" pairs lose the "\r", a last line gains a "\n".
  std::string joined;
  joined.reserve(text.size() + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::size_t content_end = end;
    if (nl != std::string::npos && content_end > start && text[content_end - 1] == '\r') {
      --content_end;
    }
    joined.append(text, start, content_end - start);
    joined += '\n';
    start = end + 1;
  }
  return joined;
}

std::unique_ptr<ShellBackend> open_embedded(const std::string& path, std::ostream& err) {
  try {
    return std::make_unique<EmbeddedBackend>(core::open_database_file(path, true), path);
  } catch (const std::exception& e) {
    err << "Failed to open database '" << path << "': " << e.what() << '\n';
    return nullptr;
  }
}

// The --bolt value's scheme decides TLS; without one the value is the address itself.
bolt::ConnectOptions connect_options(const Cli& cli) {
  bolt::ConnectOptions options;
  std::string_view value = cli.bolt;
  if (value.starts_with("bolt+s://")) {
    options.tls = true;
    value.remove_prefix(9);
  } else if (value.starts_with("bolt://")) {
    value.remove_prefix(7);
  }
  options.address = std::string(value);
  options.user = cli.user;
  options.password = cli.password;
  // A password on the command line is visible to every user of the machine; the environment is
  // not.
  if (options.user && !options.password) {
    if (const char* env = std::getenv("LUMIVALE_PASSWORD")) options.password = env;
  }
  options.tls_insecure = cli.tls_insecure;
  options.tls_ca = cli.tls_ca;
  return options;
}

std::unique_ptr<ShellBackend> open_bolt(ShellRuntime& runtime, const Cli& cli, std::ostream& err) {
  bolt::ConnectOptions options = connect_options(cli);
  if (options.tls && options.tls_insecure) {
    err << "Warning: TLS certificate verification is disabled (--tls-insecure)\n";
    err.flush();
  }
  BackendResult<std::unique_ptr<bolt::BoltClient>> client =
      bolt::BoltClient::connect(runtime, std::move(options));
  if (!client.ok()) {
    err << "Failed to connect to " << cli.bolt << ": " << client.error() << '\n';
    return nullptr;
  }
  if (cli.database) (void)client.value()->use_database(*cli.database);
  return std::move(client.value());
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // A reader that goes away (`| head`) must not end the shell before it releases the file.
  platform::ignore_broken_pipe();
  if (argc < 2) {
    std::cout << help_text();
    std::cout.flush();
    return 0;
  }
  auto cli = std::make_unique<Cli>();
  if (std::optional<int> status = parse_command_line(argc, argv, *cli, std::cout, std::cerr)) {
    std::cout.flush();
    return *status;
  }
  OutputFormat format = OutputFormat::Table;
  if (std::optional<OutputFormat> parsed = OutputFormat::parse(cli->format)) {
    format = *parsed;
  } else {
    std::cerr << "Unknown format '" << cli->format << "', using table. Valid: table, json, csv\n";
  }
  // The crypto library frees its per-thread state when a thread ends, until its own exit handler
  // runs; set up before any worker exists, that handler runs after the workers are joined.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  std::unique_ptr<ShellRuntime> runtime;
  try {
    runtime = std::make_unique<ShellRuntime>();
  } catch (const std::exception& e) {
    std::cerr << "fatal: the asynchronous runtime could not be created: " << e.what() << '\n';
    std::abort();
  }
  std::unique_ptr<ShellBackend> backend;
  if (cli->file) {
    backend = open_embedded(*cli->file, std::cerr);
    if (!backend) return 1;
  } else {
    backend = open_bolt(*runtime, *cli, std::cerr);
    if (!backend) return 1;
  }
  auto parameters = std::make_unique<ParameterMap>();
  const ShellOutput output = standard_output();
  int status = 0;
  bool interactive = false;
  // Outside the interactive loop, Ctrl+C or a termination request cancels the statement under
  // way, runs no further one and ends the program with "cancelled".
  std::atomic<int> stop{0};
  std::optional<platform::StopHook> hook;
  const auto stoppable = [&] {
    try {
      hook.emplace([&stop, &backend](int signal_number) {
        stop.store(signal_number);
        backend->cancel();
      });
    } catch (const std::exception&) {
      // Without the hook a signal ends the program as it would anyway.
    }
  };
  if (cli->script) {
    stoppable();
    run_script_file(*backend, *cli->script, *parameters, format, output, &stop);
  } else if (cli->query) {
    stoppable();
    run_statements(*backend, *cli->query, *parameters, format, output, &stop);
  } else if (platform::stdin_is_terminal()) {
    run_shell_loop(*backend, format, !cli->no_highlight);
    interactive = true;
  } else {
    BackendResult<std::string> input = read_piped_input();
    if (!input.ok()) {
      print_error_line(std::cerr, "Failed to read stdin: " + input.error());
      status = 1;
    } else if (std::string_view text = trim_white_space(input.value()); !text.empty()) {
      stoppable();
      run_statements(*backend, text, *parameters, format, output, &stop);
    }
  }
  hook.reset();
  std::cout.flush();
  // Ended by a signal: the status a shell gives a program the signal ended.
  if (stop.load() != 0) status = 128 + stop.load();
  // A server that went away fails a run of statements, whatever those before it did (at the
  // terminal the user saw it and went on).
  if (status == 0 && !interactive && backend->connection_lost()) status = 1;
  if (status == 0) backend->close();
  parameters.reset();
  backend.reset();
  runtime.reset();
  cli.reset();
  return status;
}

}  // namespace lumivale::cli::shell
