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

// A program started in its folder that runs beside the test (and beside
// other programs) until Wait; killed if the object goes first.
class ProgramProcess {
public:
    ProgramProcess(const std::string& program, TempDir& dir, std::vector<std::string> args);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    bool Started() const { return pid_ > 0; }
    // Until the program ends by itself (its "-ttl" bounds it).
    ProgramRun Wait();

private:
    TempDir& dir_;
    int pid_ = -1;
    double started_ = 0;
};

// A loopback TCP port free at the moment of asking.
int FreeLoopbackPort();
// A settings profile in dir whose control port is port, without autostart.
void WriteControlPortProfile(TempDir& dir, int port);
// Connects once the program listens on its control port (it prepares it
// during start-up), sends the request and reads what comes back until the
// program closes the connection.
std::string AskWhenListening(int port, const std::string& request);

// Each text in the log after the one before it; fails naming the first that
// is missing or out of order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts);

}  // namespace qvtest
