/*
 * Runs the client with the answer on stdout, messages on stderr.
 */
#include <cstdio>

#include "tools/client/quibbet.h"

int main(int argc, char** argv) { return QuibbetMain(argc, argv, stdout, stderr); }
