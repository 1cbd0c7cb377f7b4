#include "bench/program.h"

int main(int argc, char** argv) { return lumivale::bench::bench_main(argc, argv); }
