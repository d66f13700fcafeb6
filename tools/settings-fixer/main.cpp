/*
 * Passes the arguments to Execute and returns its exit status.
 */
#include "tools/settings-fixer/cmd.h"

int main(int argc, char** argv) { return Execute(argc, argv); }
