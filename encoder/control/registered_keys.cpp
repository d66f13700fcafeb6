/*
 * Keeps a run-time registry of control keys, split into one table per first letter, and passes get
 * and set requests to the handler registered for a key. Registration and removal by name both run
 * the name through PhpKeyNormalise, so they agree on spelling, cut and CRC. PhpRunRegisteredKey
 * does not, and expects a key that is already lower-cased. The tables are shared by all callers
 * and are touched under one mutex, which also stays held while a handler runs. A positive port
 * must be set before registration succeeds.
 */
#include "encoder/control/registered_keys.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "encoder/core/text.h"
#include "encoder/net/hashes.h"

class RegisteredKeyTables {
public:
    std::mutex lock;
    std::vector<RegisteredKey> letters[26];
};

namespace {
std::atomic<int> controlPort{0};

int LetterIndex(char c) { return c >= 'a' && c <= 'z' ? c - 'a' : -1; }
}  // namespace

RegisteredKeyTables& PhpKeyTables() {
    static RegisteredKeyTables tables;
    return tables;
}

// Setting 0 later stops new registrations but leaves the stored keys in place, and they still run.
void PhpKeysSetPort(int port) { controlPort = port; }

uint32_t PhpKeyNormalise(const char* name, char* out, unsigned size) {
    if (!out || size == 0) return 0;
    unsigned n = 0;
    // Stopping at n + 1 < size leaves room for the terminator. With size 4, "Volume" becomes "vol"
    // and the CRC covers those three characters. A null name gives an empty result.
    for (; name && name[n] && n + 1 < size; ++n) {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        // ASCII only: a signed char through tolower is undefined for bytes
        // above 127.
        out[n] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    out[n] = 0;
    return Crc32Update(0, out, n);
}

const RegisteredKey* PhpKeyLookup(RegisteredKeyTables& tables, unsigned letter, uint32_t crc, const char* name) {
    if (letter >= 26 || !name) return nullptr;
    // The CRC is a cheap first test, and strcmp settles names that share one. The returned pointer
    // goes into the vector, so it holds only until the lock is released, since a later insert or
    // erase can move the entries.
    for (const RegisteredKey& k : tables.letters[letter])
        if (k.crc == crc && std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

bool PhpRegisterKey(const char* name, int id, ControlKeyHandler* handler) {
    if (controlPort.load() <= 0 || !name || !handler) return false;
    RegisteredKey entry{};
    entry.crc = PhpKeyNormalise(name, entry.name, sizeof entry.name);
    const int letter = LetterIndex(entry.name[0]);
    if (letter < 0) return false;
    entry.handler = handler;
    entry.id = id;
    RegisteredKeyTables& t = PhpKeyTables();
    std::lock_guard<std::mutex> lk(t.lock);
    // A name that is already present keeps its old handler and id, yet the result is still true,
    // so true does not prove that this handler was stored.
    if (!PhpKeyLookup(t, static_cast<unsigned>(letter), entry.crc, entry.name)) t.letters[letter].push_back(entry);
    return true;
}

void PhpUnregisterKeys(ControlKeyHandler* handler) {
    if (!handler) return;
    RegisteredKeyTables& t = PhpKeyTables();
    // The wait for this lock also waits out a handler call in progress, so after the return no
    // call made through these tables is still inside the handler.
    std::lock_guard<std::mutex> lk(t.lock);
    for (auto& table : t.letters) std::erase_if(table, [&](const RegisteredKey& k) { return k.handler == handler; });
}

bool PhpUnregisterKey(const char* name) {
    char lower[64];
    const uint32_t crc = PhpKeyNormalise(name, lower, sizeof lower);
    const int letter = LetterIndex(lower[0]);
    if (letter < 0) return false;
    RegisteredKeyTables& t = PhpKeyTables();
    std::lock_guard<std::mutex> lk(t.lock);
    auto& table = t.letters[letter];
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->crc == crc && std::strcmp(it->name, lower) == 0) {
            table.erase(it);
            return true;
        }
    }
    return false;
}

int PhpRunRegisteredKey(const char* lowerKey, bool set, const char* argument, ControlReply* reply) {
    if (!lowerKey) return 0;
    const int letter = LetterIndex(lowerKey[0]);
    if (letter < 0) return 0;
    // The whole key is hashed without a cut, so one longer than 63 characters finds nothing, even
    // if its first 63 match a stored name.
    const uint32_t crc = Crc32Update(0, lowerKey, std::strlen(lowerKey));
    RegisteredKeyTables& t = PhpKeyTables();
    std::lock_guard<std::mutex> lk(t.lock);
    const RegisteredKey* k = PhpKeyLookup(t, static_cast<unsigned>(letter), crc, lowerKey);
    if (!k) return 0;
    // Handlers get an empty string in place of a null argument, while reply is passed on as it
    // came.
    const bool answered = set ? k->handler->HandleSet(k->id, argument ? argument : "", reply)
                              : k->handler->HandleGet(k->id, argument ? argument : "", reply);
    return answered ? 1 : 0;
}
