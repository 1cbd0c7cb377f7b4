// lumivale-cli: the interactive Cypher shell.
#include "cli/shell_main.h"

int main(int argc, char** argv) { return lumivale::cli::shell::main(argc, argv); }
