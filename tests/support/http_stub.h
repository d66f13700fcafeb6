#pragma once
// A stand-in for the command-line HTTP client: a shell script in the
// scratch folder that appends each run's arguments (one a line, then "==")
// to the file "args" and runs one shell snippet for the instance-metadata
// address and another for every other request. Nothing reaches a network.
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// The script's path ("curl" in the folder), made executable.
std::string WriteHttpStub(const TempDir& dir, const std::string& metadataSnippet, const std::string& otherSnippet);
// The argument vectors of the runs so far, in order.
std::vector<std::vector<std::string>> HttpStubRuns(const TempDir& dir);
