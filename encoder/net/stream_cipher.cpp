// The sealing common to every block cipher, the "none" cipher, the cipher
// registries and the process-wide active mode.
#include "encoder/net/stream_cipher.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "encoder/core/profile.h"
#include "encoder/net/aes_cipher.h"
#include "encoder/net/cipher_keys.h"
#include "encoder/net/gost_cipher.h"

// With a length of 0 the seed itself comes back. The rotation makes the result depend on byte
// order; from 0x80000001, a byte 0x10 gives 0x3 + 0x10 = 0x13.
uint32_t CipherChecksum(const uint8_t* bytes, int length) {
    uint32_t v = CipherCheckSeed();
    for (int i = 0; i < length; ++i) v = ((v << 1) | (v >> 31)) + bytes[i];
    return v;
}

namespace {

// Packs the 12-bit check and the pad count into two bytes. For 20 plain bytes padded to 32 and a
// check ending in 0xABC, out[32] becomes 0xBC and out[33] becomes 0xCA (pad 12, top check bits
// 0xA), and 34 is returned. The pad must stay within 0..15 to fit its four bits.
int WriteTrailer(uint8_t* out, int padded, int plain, uint32_t check) {
    out[padded] = static_cast<uint8_t>(check);
    out[padded + 1] = static_cast<uint8_t>(((padded - plain) << 4) | ((check >> 8) & 0xF));
    return padded + 2;
}

}  // namespace

// a is moved before b, so b must not lie in the first aLength bytes of dst, or it is overwritten
// before its turn.
int StreamCipher::SealJoined(uint8_t* dst, const uint8_t* a, int aLength, const uint8_t* b, int bLength) {
    if (aLength > 0) std::memmove(dst, a, static_cast<size_t>(aLength));
    if (bLength > 0) std::memmove(dst + aLength, b, static_cast<size_t>(bLength));
    return SealInPlace(dst, aLength + bLength);
}

// The check covers the plain bytes, so it is taken before Encrypt, which writes over them when dst
// equals src. Encrypt runs as an argument of WriteTrailer, and its padded length tells where the
// trailer goes.
int StreamCipher::SealTo(uint8_t* dst, const uint8_t* src, int length) {
    const uint32_t check = CipherChecksum(src, length);
    return WriteTrailer(dst, Encrypt(dst, src, length, nullptr), length, check);
}

int StreamCipher::SealInPlace(uint8_t* buffer, int length) {
    const uint32_t check = CipherChecksum(buffer, length);
    return WriteTrailer(buffer, Encrypt(buffer, buffer, length, nullptr), length, check);
}

int StreamCipher::Open(uint8_t* dst, const uint8_t* src, int length) {
    // A sealed text is whole 16-byte blocks plus 2, so lengths 2 and 34 pass and 33 does not.
    // Below 2 there would be no trailer to read.
    if (length < 2 || (length - 2) % 16 != 0) return -1;
    // The trailer is read first: dst may be src.
    const int trailer = src[length - 2] | src[length - 1] << 8;
    const int body = length - 2;
    if (body > 0) Decrypt(dst, src, body, nullptr);
    // For a 34-byte text with pad 12 this is 32 - 12 = 20. A pad larger than the body, possible
    // only when the body is empty, turns n negative.
    const int n = body - (trailer >> 12);
    if (n < 0) return -1;
    // On a failed check dst already holds the decrypted bytes, so callers must go by the return
    // value.
    return (CipherChecksum(dst, n) & 0xFFF) == static_cast<uint32_t>(trailer & 0xFFF) ? n : -1;
}

int NullCipher::Encrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t*) {
    if (length > 0 && dst != src) std::memmove(dst, src, static_cast<size_t>(length));
    return length;
}
int NullCipher::Decrypt(uint8_t* dst, const uint8_t* src, int length, const uint8_t* chain) {
    return Encrypt(dst, src, length, chain);
}
int NullCipher::SealTo(uint8_t* dst, const uint8_t* src, int length) { return Encrypt(dst, src, length, nullptr); }
int NullCipher::Open(uint8_t* dst, const uint8_t* src, int length) { return Encrypt(dst, src, length, nullptr); }
int NullCipher::SealJoined(uint8_t* dst, const uint8_t* a, int aLength, const uint8_t* b, int bLength) {
    if (aLength > 0) std::memmove(dst, a, static_cast<size_t>(aLength));
    if (bLength > 0) std::memmove(dst + aLength, b, static_cast<size_t>(bLength));
    return aLength + bLength;
}

namespace {

// Constant-initialised, so registration before main finds them ready.
CipherFactory factories[kCipherModes] = {};
// Not owned: RegisterStreamCiphers fills this with objects of static storage, which
// EncryptionLoadSettings keys in place.
StreamCipher* instances[kCipherModes] = {};

std::atomic<int> activeMode{0};
std::atomic<StreamCipher*> activeInstance{nullptr};
std::atomic<int> warningFlags{0};
int highestMode = 0;
char settingsPrefix[128] = "";
std::atomic<StreamCipher* (*)()> testFactory{nullptr};

NullCipher& NullInstance() {
    static NullCipher instance;
    return instance;
}

}  // namespace

// The shared instances live inside the accessor, so they exist by the time
// the registration runs whatever the order of static initialisation.
int RegisterStreamCiphers() {
    static const int registered = [] {
        static AesCipher aes128(128), aes192(192), aes256(256);
        static GostCipher gost;
        CipherRegisterFactory(&AesCipherFactory, 1);
        CipherRegisterFactory(&AesCipherFactory, 2);
        CipherRegisterFactory(&AesCipherFactory, 3);
        CipherRegisterInstance(&aes128, 1);
        CipherRegisterInstance(&aes192, 2);
        CipherRegisterInstance(&aes256, 3);
        CipherRegisterInstance(&NullInstance(), 0);
        CipherRegisterInstance(&gost, 4);
        CipherRegisterFactory(&GostCipherFactory, 4);
        return 1;
    }();
    return registered;
}

namespace {

// Before the first load, or when the chosen mode has no instance, the none cipher answers, so
// callers need no null test.
StreamCipher* Active() {
    StreamCipher* c = activeInstance.load(std::memory_order_relaxed);
    return c ? c : &NullInstance();
}

}  // namespace

int CipherRegisterFactory(CipherFactory factory, int index) {
    if (!factory || index < 0 || index >= kCipherModes) return 0;
    factories[index] = factory;
    return 1;
}

int CipherRegisterInstance(StreamCipher* instance, int index) {
    if (!instance || index < 0 || index >= kCipherModes) return 0;
    instances[index] = instance;
    return 1;
}

int CipherGetMode() { return activeMode.load(std::memory_order_relaxed); }
int CipherGetBlockSize() { return CipherGetMode() ? Active()->blockSize : 1; }
int CipherGetTrailerSize() { return CipherGetMode() ? Active()->trailerSize : 0; }

const char* CipherModeName(int mode) {
    static const char* const names[kCipherModes] = {"none", "AES128", "AES192", "AES256", "GOST15"};
    const unsigned index = static_cast<uint16_t>(mode);
    return mode >= 0 && index < kCipherModes ? names[index] : "UNDEF";
}

int EncryptionGetState() { return warningFlags.load(std::memory_order_relaxed); }
void CipherRaiseWarning(int flag) { warningFlags.fetch_or(flag, std::memory_order_relaxed); }
const char* CipherSettingsPrefix() { return settingsPrefix; }

void EncryptionLoadSettings(const char* prefix) {
    // The program's registration list has run by now; libraries used alone
    // (tests, benchmarks) get the same ciphers here.
    RegisterStreamCiphers();
    // Stored before use: the setting name below, the key loading and later CreateStreamCipher
    // calls read this copy, which is cut at 127 characters.
    std::snprintf(settingsPrefix, sizeof settingsPrefix, "%s", prefix ? prefix : "");
    warningFlags = 0;
    char key[256];
    std::snprintf(key, sizeof key, "%sEncryptionMode", settingsPrefix);
    const ProfileSection* profile = ProfileGlobal();
    const int requested = profile ? profile->GetInt(key, 0) : 0;
    highestMode = 0;
    for (int i = 0; i < kCipherModes; ++i)
        if (instances[i]) highestMode = i;
    // The request is clamped to the highest registered index. With 4 the highest, 7 becomes 4 and
    // -1 becomes 0, and both raise the flag.
    const int mode = requested < 0 ? 0 : requested > highestMode ? highestMode : requested;
    if (mode != requested) CipherRaiseWarning(kEncryptionModeClamped);
    activeMode = mode;
    activeInstance = instances[mode];
    // All instances up to the highest get their keys, not just the active one. An empty slot
    // raises a flag and is passed over.
    for (int i = 0; i <= highestMode; ++i) {
        if (!instances[i]) {
            CipherRaiseWarning(kEncryptionNoInstance);
            continue;
        }
        uint8_t keyBuffer[32] = {};
        if (LoadOrDeriveKey(instances[i]->keyKind, keyBuffer, settingsPrefix)) CipherRaiseWarning(kEncryptionDefaultKey);
        instances[i]->SetKey(keyBuffer);
    }
}

StreamCipher* CreateStreamCipher() {
    // An installed test factory bypasses the mode, the registry and the key setup.
    if (StreamCipher* (*f)() = testFactory.load()) return f();
    const int mode = CipherGetMode();
    CipherFactory factory = factories[mode];
    // Mode 0 ends here, as RegisterStreamCiphers gives index 0 an instance but no factory.
    if (!factory) return nullptr;
    StreamCipher* cipher = factory(mode);
    if (!cipher) return nullptr;
    uint8_t keyBuffer[32] = {};
    LoadOrDeriveKey(cipher->keyKind, keyBuffer, settingsPrefix);
    // A cipher that refuses its key is not handed out; it still belongs to this function, so it is
    // deleted.
    if (!cipher->SetKey(keyBuffer)) {
        delete cipher;
        return nullptr;
    }
    return cipher;
}

void SetStreamCipherFactoryForTest(StreamCipher* (*factory)()) { testFactory = factory; }
