#pragma once
// The content-mapping emulation that a Dolby colour-grading system talks to
// while tunnelled metadata is read: two TCP listeners (ports 1205 and 81;
// the one on 81 answers "GET /api/GetProfileInfo" with the stored file
// "GetProfileInfo") and the UDP probe that announces the encoder to the
// grading host a metadata block names.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/sync.h"

namespace plat {
struct Thread;
}

class CCMUSender {
public:
    // Port 0 starts no listener. Port 81 reads the answer file.
    explicit CCMUSender(int port);
    ~CCMUSender();
    CCMUSender(const CCMUSender&) = delete;
    CCMUSender& operator=(const CCMUSender&) = delete;

    int Port() const { return port_; }
    int AnswerSize() const { return answerSize_; }
    // The port the listen socket is bound to, 0 while it has none.
    uint16_t BoundPortForTest() const { return boundPort_.load(); }
    // Waits until the listen socket is open (false on time-out).
    bool WaitListeningForTest(uint32_t timeoutMs);

private:
    static void* ThreadMain(void* self);
    void ThreadFunc();
    // Closes the listen socket and opens it again, retrying every 2000 ms
    // until it works or the listener ends; false when it ended first.
    bool Open(uint32_t waitMs);
    void Serve(plat::Socket connection);

    int port_;
    std::vector<uint8_t> answerFile_;
    int answerSize_ = 0;
    bool answerMode_ = false;
    plat::Thread* thread_ = nullptr;
    std::atomic<uint32_t> threadId_{0};
    std::atomic<bool> stop_{false};
    plat::Event stopEvent_{true, false};
    plat::Event listening_{true, false};
    std::atomic<int> listenId_{-1};
    std::atomic<uint16_t> boundPort_{0};
    std::string answer_;
};

// Sends the 272-byte probe (setting "CorvaselDolbyID", "CorvaselDolbyName")
// to the address and port texts; reports on the console. The bytes sent,
// -1 when nothing was sent.
long DolbySendProbe(const char* address, const char* port);

// Test hooks: listeners bind 127.0.0.1 on a port the system chooses (the
// port still selects the answering form); the answer file's paths in place
// of "GetProfileInfo" and "/var/lib/halvoy/GetProfileInfo" (null restores
// them); the listener DolbyInfoReset made for port 1205 or 81.
void CCMUSenderBindLoopbackForTest(bool on);
void CCMUSenderSetAnswerPathsForTest(const char* first, const char* second);
CCMUSender* DolbyListenerForTest(int port);
