#pragma once
// A control-port module over a fresh settings profile, and its dispatcher
// driven without a socket.
#include <string>

#include "encoder/control/php_request.h"
#include "encoder/control/php_sender.h"
#include "encoder/core/byte_sink.h"
#include "tests/support/scoped_profile.h"

class StringSink : public ByteSink {
public:
    long Write(const void* data, size_t size) override {
        bytes.append(static_cast<const char*>(data), size);
        return static_cast<long>(size);
    }
    std::string bytes;
};

class DispatchFixture {
public:
    // The reply text, or "<sent:...>" with the bytes written straight to
    // the connection.
    std::string Ask(const std::string& request, bool readOnly = false) {
        std::string text = request;  // keeps a NUL behind the text
        StringSink sink;
        ControlReply reply;
        if (!server.Dispatch(text.c_str(), text.size(), sink, readOnly, reply)) return "<sent:" + sink.bytes + ">";
        return reply.text;
    }
    ScopedProfile profile;
    CPHPSender server;
};
