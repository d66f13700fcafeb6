#pragma once
// Quibbet: sends one request to an encoder's control port and prints the
// answer (optionally only the value after the last "result=").
#include <cstdio>

// The program's whole run; the exit status (255 for the failures that end
// with -1). out: the answer; err: messages and, with -d, the narration.
int QuibbetMain(int argc, char** argv, std::FILE* out, std::FILE* err);

// The text after the last "result=", or the text itself when there is none.
const char* QuibbetStripResult(const char* text);
