// lumivale-admin: offline administration of database files.
#include "admin/command_line.h"

int main(int argc, char** argv) { return lumivale::admin::run_admin(argc, argv); }
