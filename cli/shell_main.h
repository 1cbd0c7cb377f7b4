// The entry of lumivale-cli: the command line, the output format, the runtime, one backend, one
// mode of work (a script, a query, the terminal, piped input), and the exit status.
#pragma once

namespace lumivale::cli::shell {

// Exit statuses: 0 after every completed mode (failed statements included), help and version;
// 1 when the database file or the server cannot be used, or piped input cannot be read; 2 for a
// rejected command line.
int main(int argc, char** argv);

}  // namespace lumivale::cli::shell
