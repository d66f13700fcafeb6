// Stored keys are XORed with a pad that hangs on the machine identity, so a
// profile copied to another machine unmasks to wrong keys. Nothing here is
// logged: keys and pass phrases never reach the log.
#include "encoder/net/cipher_keys.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "encoder/core/machine_id.h"
#include "encoder/core/profile.h"
#include "encoder/net/hashes.h"
#include "encoder/net/stream_cipher.h"

namespace {

uint8_t keyPad[32];
std::once_flag padOnce;

const char* PrefixOr(const char* prefix) { return prefix ? prefix : CipherSettingsPrefix(); }

void SlotName(char (&name)[256], const char* prefix, const char* word, int kind) {
    std::snprintf(name, sizeof name, "%s%s%i", prefix, word, kind + 1);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 when the setting holds exactly 2 x length hex digits.
int ReadHexKey(const char* name, uint8_t* out, int length) {
    const ProfileSection* profile = ProfileGlobal();
    if (!profile) return 0;
    char text[160];
    profile->GetString(name, text, "", sizeof text);
    if (std::strlen(text) != static_cast<size_t>(2 * length)) return 0;
    for (int i = 0; i < length; ++i) {
        const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return 0;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 1;
}

}  // namespace

int KeyLengthOfKind(int kind) { return kind == 0 ? 16 : 32; }

int DeriveCipherKey(int kind, const char* phrase, uint8_t* out) {
    const char* salt = CipherKeySalt();
    uint8_t digest[32];
    if (kind == 0) {
        Md5Context c;
        Md5Init(&c);
        Md5Update(&c, phrase, std::strlen(phrase));
        Md5Update(&c, salt, std::strlen(salt));
        Md5Final(&c);
        Md5Digest(&c, digest);
    } else if (kind == 1) {
        Sha256Context c;
        Sha256Init(&c);
        Sha256Update(&c, phrase, std::strlen(phrase));
        Sha256Update(&c, salt, std::strlen(salt));
        Sha256Final(&c);
        Sha256Digest(&c, digest);
    } else {
        return 0;
    }
    const int length = KeyLengthOfKind(kind);
    if (out) std::memcpy(out, digest, static_cast<size_t>(length));
    return length;
}

void ComputeKeyPad() {
    std::call_once(padOnce, [] {
        char id[1024] = "";
        GetMachineId(id, sizeof id);
        Sha256Context c;
        Sha256Init(&c);
        Sha256Update(&c, id, std::strlen(id));
        Sha256Update(&c, CipherPadText(), std::strlen(CipherPadText()));
        Sha256Final(&c);
        Sha256Digest(&c, keyPad);
    });
}

int LoadStoredKey(int kind, uint8_t* out, const char* prefix) {
    if (!out) return 0;
    const int length = KeyLengthOfKind(kind);
    char name[256];
    uint8_t key[32];
    SlotName(name, PrefixOr(prefix), "DecryptionKey", kind);
    if (ReadHexKey(name, key, length)) {
        // The pad (and with it the machine identity, whose first source
        // asks the cloud metadata service) only once a masked key exists.
        ComputeKeyPad();
        for (int i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(key[i] ^ keyPad[i]);
        return length;
    }
    SlotName(name, PrefixOr(prefix), "EncryptionKey", kind);
    if (ReadHexKey(name, key, length)) {
        std::memcpy(out, key, static_cast<size_t>(length));
        CipherRaiseWarning(kEncryptionPlainKey);
        return length;
    }
    return 0;
}

int StoreCipherKey(int kind, const uint8_t* key, const char* prefix) {
    if (kind < 0 || kind > 1) return 0;
    ComputeKeyPad();
    const int length = KeyLengthOfKind(kind);
    char text[65];
    for (int i = 0; i < length; ++i)
        std::snprintf(text + 2 * i, 3, "%02hhx", static_cast<unsigned char>(key[i] ^ keyPad[i]));
    const ProfileSection* profile = ProfileGlobal();
    if (!profile) return 0;
    char name[256];
    // A plain key must not outlive a new key.
    SlotName(name, PrefixOr(prefix), "EncryptionKey", kind);
    profile->SetString(name, nullptr);
    SlotName(name, PrefixOr(prefix), "DecryptionKey", kind);
    profile->SetString(name, text);
    return 1;
}

int EncryptionSetPassphrase(const char* phrase, const char* prefix) {
    if (!phrase) return 0;
    int result = 1;
    for (int kind = 0; kind <= 1; ++kind) {
        uint8_t key[32];
        if (DeriveCipherKey(kind, phrase, key)) result &= StoreCipherKey(kind, key, prefix);
    }
    return result;
}

int LoadOrDeriveKey(int kind, uint8_t* out32, const char* prefix) {
    if (LoadStoredKey(kind, out32, prefix)) return 0;
    // The built-in phrase is only the default of a setting, so a site can
    // replace it together with its decoders.
    char name[256], phrase[256];
    std::snprintf(name, sizeof name, "%sEncryptionDefaultPhrase", PrefixOr(prefix));
    const ProfileSection* profile = ProfileGlobal();
    if (profile)
        profile->GetString(name, phrase, CipherDefaultPhrase(), sizeof phrase);
    else
        std::snprintf(phrase, sizeof phrase, "%s", CipherDefaultPhrase());
    DeriveCipherKey(kind, phrase, out32);
    return 1;
}
