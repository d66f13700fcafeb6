#pragma once
// Control-port keys that modules add at run time. A registrant implements
// ControlKeyHandler, registers its keys with PhpRegisterKey and removes them
// with PhpUnregisterKeys before it destroys the handler. Handlers run on the
// control-port thread with the key lock held, so they must not register or
// unregister keys themselves.
#include <cstdint>

#include "encoder/control/control_reply.h"

class ControlKeyHandler {
public:
    virtual ~ControlKeyHandler() = default;
    // true when the answer is in the reply.
    virtual bool HandleGet(int id, const char* argument, ControlReply* reply) = 0;
    virtual bool HandleSet(int id, const char* argument, ControlReply* reply) = 0;
};

struct RegisteredKey {
    char name[64];  // lower-cased, at most 63 characters
    ControlKeyHandler* handler;
    uint32_t crc;   // CRC-32 of the name's characters
    int id;         // the registrant's own number, handed back to the handler
};

// false while the control port is disabled, for a null name or handler, and
// for a name that does not start with a letter. The first registration of a
// name stays.
bool PhpRegisterKey(const char* name, int id, ControlKeyHandler* handler);
void PhpUnregisterKeys(ControlKeyHandler* handler);
bool PhpUnregisterKey(const char* name);

// The 26 tables, one per first letter, and their lock.
class RegisteredKeyTables;
RegisteredKeyTables& PhpKeyTables();
// The first entry of that letter's table with the crc and name; none for a
// letter index of 26 or more. Call with the key lock held.
const RegisteredKey* PhpKeyLookup(RegisteredKeyTables& tables, unsigned letter, uint32_t crc, const char* name);

// Lower-cases a key into out (at most size - 1 characters) and gives its
// CRC-32; only ASCII capitals change.
uint32_t PhpKeyNormalise(const char* name, char* out, unsigned size);

// The control-port module's port; 0 disables registration.
void PhpKeysSetPort(int port);

// Runs the registered handler for the key under the key lock: 1 when one
// answered into the reply, 0 when none was found or it declined.
int PhpRunRegisteredKey(const char* lowerKey, bool set, const char* argument, ControlReply* reply);
