// Stand-ins until their issues land: the stream ciphers answer "none"
// whatever "EncryptionMode" holds (nothing seals yet), the pull stream is
// disabled, and no bitrate negotiation runs.
#include "encoder/net/net_layer.h"

std::atomic<int> AbnRunning{0};

int CipherGetMode() { return 0; }
const char* CipherModeName(int mode) {
    static const char* const names[] = {"none", "AES128", "AES192", "AES256", "GOST15"};
    return mode >= 0 && mode <= 4 ? names[mode] : "UNDEF";
}
int CipherGetTrailerSize() { return 0; }
int CipherGetBlockSize() { return 1; }
void EncryptionLoadSettings() {}

int PullStreamIsEnabled() { return 0; }
int PullStreamIsActive() { return 0; }
bool PullStreamGetClient(char*, size_t, int*) { return false; }
bool PullStreamGetLocal(char*, size_t, int*) { return false; }
void PullStreamSuspendSockets() {}
void PullStreamResumeSockets() {}
void PullStreamHandleRequest(const uint8_t*, int, uint32_t, uint16_t) {}

AbnStateView& AbnState() {
    static AbnStateView state;
    return state;
}
