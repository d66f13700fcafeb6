/*
 * Builds the control port's answer in a fixed text: each pair is appended at the length kept in
 * the reply, and a result code takes the same path as a decimal number. Every function returns
 * true, even for a null reply or a dropped pair.
 */
#include "encoder/control/control_reply.h"

#include <cstdio>
#include <cstring>

bool PhpReplyClear(ControlReply* reply) {
    if (!reply) return true;
    reply->length = 0;
    reply->text[0] = 0;
    return true;
}

bool PhpReplyAddPair(ControlReply* reply, const char* name, const char* value) {
    if (!reply) return true;
    // A length beyond the text counts as full, so the pair is dropped before the size subtraction
    // could wrap.
    const size_t used = reply->length < sizeof reply->text ? static_cast<size_t>(reply->length) : sizeof reply->text;
    const char* sep = used == 0 ? "" : "&";
    const size_t need = std::strlen(sep) + std::strlen(name ? name : "") + 1 + std::strlen(value ? value : "");
    // The pair goes in whole or not at all, so a client never parses half a pair.
    if (used + need >= sizeof reply->text) return true;
    std::snprintf(reply->text + used, sizeof reply->text - used, "%s%s=%s", sep, name ? name : "",
                  value ? value : "");
    reply->length = used + need;
    return true;
}

bool PhpReplyAddResult(ControlReply* reply, int32_t value) {
    char number[16];
    std::snprintf(number, sizeof number, "%li", static_cast<long>(value));
    return PhpReplyAddPair(reply, "result", number);
}
