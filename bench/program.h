// The program's entry: the runtime, the command line and the choice of mode.
#pragma once

namespace lumivale::bench {

// Returns the process's exit status (the fatal cases end the process themselves).
int bench_main(int argc, const char* const* argv);

}  // namespace lumivale::bench
