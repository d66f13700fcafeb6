#pragma once
// A private PulseAudio server for one test: runtime, state and home folders
// (mode 0700) in its own temporary folder, null sinks of the test's
// choosing, the native protocol on a socket there with anonymous access.
// While it lives, PULSE_SERVER (and the client's cookie and configuration)
// point this process and the programs it starts at it. Ended by its process
// number. It runs as root too, with a warning.
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qvtest {

class PulseServer {
public:
    struct Sink {
        std::string name;
        std::string format;  // "float32le", "s16le", "s24le", ...
        unsigned rate = 48000;
        int channels = 2;
    };

    // The first sink is the default; extra lines join the start-up script
    // (for example "load-module module-sine sink=one frequency=1000").
    explicit PulseServer(const std::vector<Sink>& sinks, const std::vector<std::string>& extraLines = {});
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // True once the server accepts connections on its socket.
    bool Ready() const { return ready_; }
    const std::string& Address() const { return address_; }
    // Runs pactl against this server; true when it succeeded. Its output
    // (a loaded module's number, say) goes to output when given.
    bool Control(const std::vector<std::string>& args, std::string* output = nullptr);
    // Ends the server now (the destructor does it otherwise).
    void Stop();
    std::string Log() const;

private:
    TempDir dir_;
    std::string address_;
    int pid_ = -1;
    bool ready_ = false;
};

}  // namespace qvtest
