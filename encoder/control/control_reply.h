#pragma once
// The control port's answer text: pairs of a name, "=" and a value joined by
// "&", in a fixed 4096-byte text. What registered key handlers answer with.
#include <cstddef>
#include <cstdint>

struct ControlReply {
    char text[4096] = {};
    uint64_t length = 0;  // text bytes written; 0 means empty
};

bool PhpReplyClear(ControlReply* reply);
// Appends "name=value" ("&name=value" after the first pair). A pair that
// does not fit in the rest of the text is left out; earlier pairs stay.
bool PhpReplyAddPair(ControlReply* reply, const char* name, const char* value);
bool PhpReplyAddResult(ControlReply* reply, int32_t value);
