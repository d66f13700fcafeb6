#pragma once
// The control port: module "PhpLcd". Its one server thread accepts one TCP
// connection at a time, decides from the peer's address whether it may talk
// to the encoder and whether it may change anything, reads one request,
// dispatches it and sends the answer, then closes the connection.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "encoder/control/control_reply.h"
#include "encoder/core/byte_sink.h"
#include "encoder/core/module.h"
#include "platform/socket.h"
#include "platform/sync.h"

namespace plat {
struct Thread;
}

// What a peer may do, decided from the access mode and its address.
enum class PhpPeerAccess { kRefused, kReadOnly, kFull };
// decoder0 and decoder1 are the send layer's destination texts (may be
// null); the peer is compared as a dotted text with them.
PhpPeerAccess PhpDecidePeer(int accessMode, uint32_t peerIp, const char* decoder0, const char* decoder1);

class CPHPSender : public Module {
public:
    CPHPSender();
    ~CPHPSender() override;

    const char* ModuleName() override;
    int ModuleCreate(ProfileSection* pSect, CommandLine* pLine) override;
    int ModuleStart() override;
    void ModuleStopEvent() override;
    void ModuleStopWait() override;

    // Turns one request into an answer: 1 when reply holds the text to
    // send, 0 when the answer went to the connection already (images, the
    // log). length excludes the terminating NUL that text must carry. The
    // reply is the caller's (cleared by it): a request dispatched on another
    // thread than the server's never writes into the answer being sent.
    int Dispatch(const char* text, size_t length, ByteSink& connection, bool readOnly, ControlReply& reply);
    int Port() const { return port_.load(); }
    int AccessMode() const { return accessMode_.load(); }
    void SetAccessMode(int mode) { accessMode_ = mode; }
    bool Debug() const { return debug_.load() != 0; }
    void SetDebug(bool on) { debug_ = on ? 1 : 0; }
    bool Running() const { return thread_ != nullptr; }
    // The server thread's identifier while it runs (for CPU figures).
    uint32_t ServerThreadId() const { return threadId_.load(); }

    // Test hooks: listen on a port the system chooses (Port() then gives
    // it once the socket is prepared), and the retry delay of the socket
    // preparation.
    void ListenOnAnyPortForTest() { anyPortForTest_ = true; }
    void SetRetryDelayForTest(unsigned ms) { retryDelayForTest_ = ms; }
    // Set once the listening socket is prepared (or preparation gave up).
    bool WaitPreparedForTest(unsigned timeoutMs);

private:
    static void* ThreadFunc(void* self);
    void* Serve();
    bool OpenSocket(unsigned retryDelayMs);
    plat::Socket Accept(bool* readOnly);
    size_t Receive(char* buffer, size_t size, plat::Socket connection);
    void ServeOne(plat::Socket connection, const char* request, size_t length, bool readOnly);
    bool Stopping() const { return stop_.load() != 0; }
    void Pause(unsigned ms);

    std::atomic<int> accessMode_{0};
    std::atomic<int> debug_{0};
    plat::Thread* thread_ = nullptr;
    std::atomic<uint32_t> threadId_{0};
    std::atomic<int> stop_{0};
    std::atomic<int> port_{0};
    std::atomic<int> listenId_{-1};
    std::atomic<int> prepared_{0};
    plat::Event stopEvent_{true, false};  // cuts the retry pauses short
    bool anyPortForTest_ = false;
    unsigned retryDelayForTest_ = 0;
};

// The program's one control-port module (registers it on first call).
CPHPSender& PhpLcdModule();

// Answers on a request's reply.
bool PhpReplyDone(ControlReply* reply);
bool PhpReplyResultText(ControlReply* reply, const char* text);
bool PhpReplyResultFlag(ControlReply* reply, int flag);
