#pragma once
// Named manual-reset events shared between programs of one user: one word
// of owner-only POSIX shared memory per name (the shared-memory name space
// of shm.h), set, reset and waited for with a time-out.
#include <cstdint>

namespace plat {

struct NamedEvent;

// Creates the event, or opens it when it exists (then initialState is not
// applied, as with a named event of another program). Null when the name
// cannot be created or belongs to another user.
NamedEvent* NamedEventCreate(const char* name, bool initialState);
// Opens an existing event; null when there is none.
NamedEvent* NamedEventOpen(const char* name);
// Closes the handle; the program that created the name removes it.
void NamedEventClose(NamedEvent* event);
bool NamedEventExists(const char* name);

void NamedEventSet(NamedEvent* event);
void NamedEventReset(NamedEvent* event);
bool NamedEventIsSet(const NamedEvent* event);
// True when the event is (or becomes) set within the time-out; a
// manual-reset event stays set.
bool NamedEventWait(NamedEvent* event, uint32_t timeoutMs);

}  // namespace plat
