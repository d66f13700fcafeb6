#pragma once
// Runs a built encoder program in a scratch folder and reads what it left
// there: the program tests start Brannock or Caddlow with "-logfile x.txt"
// and check the log and the settings file.
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qvtest {

struct ProgramRun {
    int status;
    double seconds;
    std::string log;       // x.txt
    std::string settings;  // settings.xml
};

// program: the path of the executable; args follow it on the command line.
ProgramRun RunProgram(const std::string& program, TempDir& dir, std::vector<std::string> args);

// Each text in the log after the one before it; fails naming the first that
// is missing or out of order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts);

}  // namespace qvtest
